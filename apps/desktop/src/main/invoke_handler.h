#pragma once
// The dispatcher behind the framework's page calls: the framework's call
// record adapted to the dispatcher's, and the managed app state record that
// commands read.
#include <atomic>
#include <memory>

#include "dispatch/dispatcher.h"
#include "framework/invoke.h"

namespace desktop_main {

// The app state record as the commands find it: none until the set-up step
// has made it and manages it. Any thread.
class Managed {
 public:
  void manage(std::shared_ptr<app::App> app) { app_.store(std::move(app)); }
  std::shared_ptr<app::App> app() const { return app_.load(); }

 private:
  std::atomic<std::shared_ptr<app::App>> app_;
};

// One allowed page call: true when the dispatcher took it and answers it
// (now, or later for an async command); false when the framework answers
// "Command {} not found".
bool invoke_handler(const Dispatcher& dispatcher, const std::shared_ptr<const Managed>& managed,
                    const framework::Invoke& invoke);

}  // namespace desktop_main
