#pragma once
// The set-up step: once, on the loop's thread, when the loop is ready and
// before any window exists. It chooses the data folder and the log, builds
// the shared app state record, starts the long-lived services in order and
// begins the app's states. It never fails: every step succeeds, falls back,
// or logs and goes on.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"

namespace framework {
class App;
}

namespace desktop_main {

class Managed;

// What the start-up hands the set-up step, once.
struct SetupBox {
  std::filesystem::path home;
  bool hidden = false;
  bool self_test = false;             // the self-test mode: its test program only
  std::shared_ptr<app::Tasks> tasks;  // the async run-time
  std::vector<std::string> args;      // the program and its arguments, for a restart
};

void setup(SetupBox box, const std::shared_ptr<framework::App>& handle, Managed& managed);

}  // namespace desktop_main
