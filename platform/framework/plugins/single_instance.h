#pragma once
// Single instance over a Unix socket: the first process of the app listens on
// the socket; a later one hands it its arguments and working folder and is
// told to end.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/framework/plugin.h"

namespace framework::plugins {

class SingleInstance : public Plugin {
 public:
  using OnOther = std::function<void(std::vector<std::string> args, std::string cwd)>;
  // The socket's default place: $XDG_RUNTIME_DIR (or /tmp) and the identifier.
  static std::filesystem::path default_socket(const std::string& identifier);

  // Becomes the app's one instance (true) or hands `args` to the running one
  // (false). `on_other` runs on the event-loop thread for each later start.
  static base::Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket,
                                                               const std::vector<std::string>& args, OnOther on_other,
                                                               bool& first);
  ~SingleInstance() override;
  std::string name() const override { return "single-instance"; }

 private:
  SingleInstance() = default;
  struct Listener;
  std::unique_ptr<Listener> listener_;
};

}  // namespace framework::plugins
