#include "app/restart.h"

#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/app.h"
#include "framework/plugins/single_instance.h"

extern char** environ;

namespace app {
namespace {

// How a process ended: "with status 3", "by signal 9".
std::string how(int status) {
  if (WIFEXITED(status)) return fmt::format("with status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("by signal {}", WTERMSIG(status));
  return "";
}

void reap(pid_t pid, int* status = nullptr) {
  int ignored = 0;
  while (::waitpid(pid, status ? status : &ignored, 0) < 0 && errno == EINTR) {
  }
}

// The longest word a new program says; a version is far shorter.
constexpr std::size_t kMostWord = 128;

// Waits for the child's word on `fd`: "1" when it runs, "version " and its
// version when it is not the one `as_version` names; the reason when it
// did not say that it runs.
std::expected<void, NotUp> told(int fd, pid_t pid, std::chrono::milliseconds bound,
                                const std::string& as_version) {
  const auto end = std::chrono::steady_clock::now() + bound;
  std::string word;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[kMostWord];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      if (word.empty() && buf[0] == '1') return {};
      if (word.size() < kMostWord)
        word.append(buf, std::min<std::size_t>(got, kMostWord - word.size()));
      continue;
    }
    // The child closed its end: it has ended, perhaps saying why.
    int status = 0;
    reap(pid, &status);
    constexpr std::string_view kVersion = "version ";
    if (word.starts_with(kVersion)) {
      std::string says = word.substr(kVersion.size());
      if (auto line = says.find('\n'); line != std::string::npos) says.resize(line);
      return std::unexpected(
          NotUp{fmt::format("its program says it is Ombrel {}, not {}", says, as_version), says});
    }
    return std::unexpected(NotUp{fmt::format("it ended at once {}", how(status)), std::nullopt});
  }
  ::kill(pid, SIGKILL);
  reap(pid);
  return std::unexpected(
      NotUp{fmt::format("it did not show that it runs within {} seconds",
                        std::chrono::duration_cast<std::chrono::seconds>(bound).count()),
            std::nullopt});
}

// Watches the child for `settle` from its word: it has settled when it
// still runs then, when it ended with status 0 (a quit) before, or when this
// app began to quit meanwhile (the new one runs on); the reason when it
// ended otherwise.
base::Status settles(const Shared& app, pid_t pid, std::chrono::milliseconds settle) {
  const auto from = std::chrono::steady_clock::now(), end = from + settle;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      const auto after =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - from);
      return base::fail("it ended {} s after its window showed, {}", after.count(), how(status));
    }
    if (std::chrono::steady_clock::now() >= end || app->quitting) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The single instance of the app, when it has one.
framework::plugins::SingleInstance* instance_of(const Shared& app) {
  auto handle = app->handle();
  return handle ? handle->plugin<framework::plugins::SingleInstance>() : nullptr;
}

// The descriptor on which this process tells the one that restarted it that
// it runs; -1 when there is none.
int& word_fd() {
  static int fd = -1;
  return fd;
}

}  // namespace

std::expected<void, NotUp> restart(const Shared& app, const std::function<void()>& before_end,
                                   const Trial& trial, const std::string& as_version) {
  const auto fail = [](std::string why) {
    return std::unexpected(NotUp{std::move(why), std::nullopt});
  };
  auto args = app->restart_args();
  if (args.empty()) return fail("the app does not know how it was started");
  const bool wait = trial.start.count() > 0;
  int up[2] = {-1, -1};
  if (wait && ::pipe2(up, O_CLOEXEC) != 0)
    return fail(fmt::format("could not make a pipe: {}", std::strerror(errno)));
  // The new program cannot have its window before it is the instance: the
  // lock goes on to it, held all the while.
  auto* instance = wait ? instance_of(app) : nullptr;
  const int lock = instance ? instance->hand_on() : -1;
  auto take_back = [&] {
    if (!instance) return;
    if (auto back = instance->take_back(); !back)
      app->log("restart: the app could not be the only instance again: " + back.error());
  };
  // The child's ends are descriptors it inherits under numbers above both,
  // so neither copy overwrites the other.
  const int child_up = std::max({up[1], lock, 2}) + 1, child_lock = child_up + 1;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with(std::string(kRestartAfter) + "=") &&
        !v.starts_with(std::string(kRestartUp) + "=") &&
        !v.starts_with(std::string(kHandedLock) + "=") &&
        !v.starts_with(std::string(kRestartAs) + "="))
      env.emplace_back(v);
  }
  env.push_back(std::string(kRestartAfter) + "=" + std::to_string(::getpid()));
  if (wait) env.push_back(std::string(kRestartUp) + "=" + std::to_string(child_up));
  if (lock >= 0) env.push_back(std::string(kHandedLock) + "=" + std::to_string(child_lock));
  if (wait && !as_version.empty()) env.push_back(std::string(kRestartAs) + "=" + as_version);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (wait) posix_spawn_file_actions_adddup2(&actions, up[1], child_up);
  if (lock >= 0) posix_spawn_file_actions_adddup2(&actions, lock, child_lock);
  pid_t pid = -1;
  int rc;
  {
    // No program file is half written while the new process starts.
    auto starting = base::starting_process();
    rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  if (wait) ::close(up[1]);
  if (rc != 0) {
    if (wait) ::close(up[0]);
    take_back();
    return fail(fmt::format("it could not start: {}", std::strerror(rc)));
  }
  if (wait) {
    auto shown = told(up[0], pid, trial.start, as_version);
    ::close(up[0]);
    if (!shown) {
      // The new process has ended by now, and the instance is this one's.
      take_back();
      return shown;
    }
    if (app->quitting) {
      // The person's quit came first: the new process only waits for this
      // one, and the app is not to start again.
      ::kill(pid, SIGKILL);
      reap(pid);
      app->log("restart: a quit is under way, so the app does not start again");
      if (before_end) before_end();
      return {};
    }
    // A new program from before handed locks hands its own start over and
    // waits for this one to end before it is the instance: this one ends
    // now, as the apps it expects did.
    const bool waits_for_our_end = instance && instance->started_by(pid);
    if (!waits_for_our_end) {
      if (instance) instance->pass_on();
      app->log(fmt::format(
          "restart: the app starts again as process {}; this one waits out of sight until it has "
          "run {} s",
          pid, std::chrono::duration_cast<std::chrono::seconds>(trial.settle).count()));
      if (trial.step_aside) trial.step_aside();
      if (auto settled = settles(app, pid, trial.settle); !settled) {
        take_back();
        if (trial.come_back) trial.come_back();
        return fail(settled.error());
      }
      app->log(fmt::format("restart: process {} runs on; this one ends", pid));
    } else {
      app->log("restart: the app starts again as process " + std::to_string(pid));
    }
    // A quit that began meanwhile ends the app itself; the new one runs on.
    const bool quitting = app->quitting.exchange(true);
    if (before_end) before_end();
    if (!quitting)
      if (auto handle = app->handle()) handle->run_on_main([handle] { handle->exit(0); });
    return {};
  }
  if (app->quitting.exchange(true)) {
    ::kill(pid, SIGKILL);
    reap(pid);
    app->log("restart: a quit is under way, so the app does not start again");
    if (before_end) before_end();
    return {};
  }
  app->log("restart: the app starts again as process " + std::to_string(pid));
  if (before_end) before_end();
  if (auto handle = app->handle()) handle->run_on_main([handle] { handle->exit(0); });
  return {};
}

void restart(const Shared& app) {
  if (auto ok = restart(app, {}, Trial{}); !ok)
    app->log("restart: the app could not start again (" + ok.error().why + "); it stays as it is");
}

namespace {

pid_t& previous_pid() {
  static pid_t pid = 0;
  return pid;
}

// Waits at most 20 s for the process that started this one to end: it is
// this process's parent until then.
void until_previous_ends(pid_t previous) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && ::getppid() == previous)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int handed_lock() {
  const char* text = std::getenv(kHandedLock);
  if (!text) return -1;
  const int fd = static_cast<int>(std::strtol(text, nullptr, 10));
  ::unsetenv(kHandedLock);
  return fd > 2 ? fd : -1;
}

void wait_for_previous(std::string_view own_version) {
  const char* value = std::getenv(kRestartAfter);
  const pid_t previous = value ? static_cast<pid_t>(std::strtol(value, nullptr, 10)) : 0;
  previous_pid() = previous;
  ::unsetenv(kRestartAfter);
  const char* as_text = std::getenv(kRestartAs);
  const std::string as = as_text ? as_text : "";
  ::unsetenv(kRestartAs);
  if (const char* fd_text = std::getenv(kRestartUp)) {
    const int fd = static_cast<int>(std::strtol(fd_text, nullptr, 10));
    ::unsetenv(kRestartUp);
    // Kept for the word, and not handed on to what this process starts.
    if (fd > 2 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
      if (!as.empty() && as != own_version) {
        // Installed as another version than it is: starting would only have
        // the app fetch and install the same release again. The process
        // before it hears why and goes on; nothing of this one has run.
        const std::string word = fmt::format("version {}\n", own_version);
        (void)!::write(fd, word.data(), word.size());
        ::close(fd);
        std::fprintf(stderr,
                     "ombrel-desktop: this program is Ombrel %.*s, not the %s it was installed "
                     "as; the app before it goes on.\n",
                     static_cast<int>(own_version.size()), own_version.data(), as.c_str());
        std::_Exit(1);
      }
      word_fd() = fd;
      // The previous process waits for the word before it ends.
      return;
    }
  }
  if (previous > 0) until_previous_ends(previous);
}

bool hand_over_to_an_older_app() {
  if (word_fd() < 0 || previous_pid() <= 0) return false;
  tell_previous_it_runs();
  until_previous_ends(previous_pid());
  return ::getppid() != previous_pid();
}

void tell_previous_it_runs() {
  const int fd = std::exchange(word_fd(), -1);
  if (fd < 0) return;
  (void)!::write(fd, "1", 1);
  ::close(fd);
}

}  // namespace app
