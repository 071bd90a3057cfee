#include "app/restart.h"

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "framework/app.h"

extern char** environ;

namespace app {

void restart(const Shared& app) {
  auto args = app->restart_args();
  if (args.empty()) {
    app->log("restart: the app does not know how it was started; it stays as it is");
    return;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with(std::string(kRestartAfter) + "=")) env.emplace_back(*e);
  env.push_back(std::string(kRestartAfter) + "=" + std::to_string(::getpid()));
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    app->log("restart: the app could not start again; it stays as it is");
    return;
  }
  app->log("restart: the app starts again as process " + std::to_string(pid));
  app->quitting = true;
  if (auto handle = app->handle()) handle->run_on_main([handle] { handle->exit(0); });
}

void wait_for_previous() {
  const char* value = std::getenv(kRestartAfter);
  if (!value) return;
  const pid_t previous = static_cast<pid_t>(std::strtol(value, nullptr, 10));
  ::unsetenv(kRestartAfter);
  if (previous <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // It is this process's parent until it has ended.
  while (std::chrono::steady_clock::now() < deadline && ::getppid() == previous)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace app
