#pragma once
// A real bash or zsh started with the integration (the keeper build's unless
// asked for the desktop's) on a pseudo-terminal, its output read through that
// build's filter.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "term/pty.h"
#include "term/shell.h"

namespace real_shell {

namespace fs = std::filesystem;
using vsl_term::shell::ShellEvent;
using K = ShellEvent::Kind;

inline bool installed(const char* path) {
  return ::access(path, X_OK) == 0;
}

class Shell {
 public:
  // `files`: (name, text) pairs written into the shell's home first, such
  // as the person's start-up files.
  Shell(const std::string& program, bool keep_prompt,
        const std::vector<std::pair<std::string, std::string>>& files = {}, bool keeper = true)
      : filter_(keeper) {
    home_ = *vsl_term::shell::temp_dir("vsl-typeahead-home");
    for (const auto& [name, text] : files) std::ofstream(home_ / name) << text;
    boot_ = vsl_term::shell::bootstrap_with({program}, keep_prompt, keeper);
    if (!boot_) return;
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home_.string()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
    // zsh takes the person's files from the folder the launch names, which
    // is this process's home: here it is the shell's own.
    for (auto pair : boot_->env)
      env.emplace_back(pair.first, pair.first == "VSL_USER_ZDOTDIR" ? home_.string() : pair.second);
    auto child = vsl_term::pty::spawn(boot_->argv, env, home_.string(), 80, 24);
    if (child) child_ = *child;
  }
  ~Shell() {
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGKILL);
      ::waitpid(child_.pid, nullptr, 0);
    }
    if (child_.master >= 0) ::close(child_.master);
    if (boot_ && boot_->dir) fs::remove_all(*boot_->dir);
    fs::remove_all(home_);
  }
  bool started() const { return child_.pid > 0; }
  const fs::path& home() const { return home_; }

  void type(std::string_view keys) const {
    ASSERT_EQ(::write(child_.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads until `done` holds (true) or 10 seconds pass (false).
  bool read_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{child_.master, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(child_.master, buf, sizeof buf);
      if (n <= 0) return false;
      filter_.feed(std::string_view(buf, static_cast<std::size_t>(n)), out, events);
    }
    return true;
  }
  bool read_until_event(K kind, std::size_t after = 0) {
    return read_until([&] {
      for (std::size_t i = after; i < events.size(); ++i)
        if (events[i].kind == kind) return true;
      return false;
    });
  }

  std::string out;
  std::vector<ShellEvent> events;

 private:
  fs::path home_;
  std::optional<vsl_term::shell::Bootstrap> boot_;
  vsl_term::pty::Child child_;
  vsl_term::shell::OscFilter filter_;
};

}  // namespace real_shell
