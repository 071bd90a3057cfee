// The keeper build's bash and zsh scripts on a real pseudo-terminal: keys
// typed while a command runs come back as the typeahead marker at the next
// prompt.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "term/pty.h"
#include "term/shell.h"

namespace fs = std::filesystem;
using vsl_term::shell::ShellEvent;
using K = ShellEvent::Kind;

namespace {

bool installed(const char* path) {
  return ::access(path, X_OK) == 0;
}

// One bootstrapped shell on a pseudo-terminal, its output read through the
// keeper filter.
class Shell {
 public:
  Shell(const std::string& program, bool keep_prompt) {
    home_ = *vsl_term::shell::temp_dir("vsl-typeahead-home");
    boot_ = vsl_term::shell::bootstrap_with({program}, keep_prompt, /*keeper=*/true);
    if (!boot_) return;
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home_.string()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
    env.insert(env.end(), boot_->env.begin(), boot_->env.end());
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
  vsl_term::shell::OscFilter filter_{true};
};

// Runs a command that waits on a named pipe, types `keys` while it runs and
// lets it finish; returns the events from the command's end to the next prompt.
std::vector<ShellEvent> type_during_a_command(Shell& sh, std::string_view keys) {
  const fs::path fifo = sh.home() / "gate";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(sh.read_until_event(K::Cwd)) << sh.out;  // the first prompt
  const std::size_t first = sh.events.size();
  sh.type("head -c 1 gate >/dev/null\r");
  EXPECT_TRUE(sh.read_until_event(K::Start, first)) << sh.out;
  // The terminal echoes the keys once its line discipline has them queued.
  const std::size_t shown = sh.out.size();
  sh.type(keys);
  const std::string_view echoed = keys.substr(0, keys.find('\r'));
  EXPECT_TRUE(sh.read_until([&] { return sh.out.find(echoed, shown) != std::string::npos; }))
      << sh.out;
  int gate = ::open(fifo.c_str(), O_WRONLY);
  EXPECT_GE(gate, 0);
  EXPECT_EQ(::write(gate, "x", 1), 1);
  ::close(gate);
  const std::size_t before = sh.events.size();
  EXPECT_TRUE(sh.read_until_event(K::Cwd, before)) << sh.out;
  return {sh.events.begin() + static_cast<long>(before), sh.events.end()};
}

class ShellTypeahead : public ::testing::TestWithParam<const char*> {};

TEST_P(ShellTypeahead, KeysTypedWhileACommandRanComeBackAtThePrompt) {
  if (!installed(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
  struct Case {
    std::string keys, bytes, text;
  } cases[] = {
      // A line without Enter, with a multi-byte character.
      {"echo caf\u00e9 typed", "echo caf\u00e9 typed", "echo caf\u00e9 typed"},
      // A line with Enter (the terminal turns CR into LF), then more.
      {"ls -l\rpw", "ls -l\npw", "ls -l\npw"},
  };
  for (const auto& c : cases) {
    Shell sh(GetParam(), false);
    ASSERT_TRUE(sh.started());
    auto events = type_during_a_command(sh, c.keys);
    ASSERT_EQ(events.size(), 3u) << sh.out;
    EXPECT_EQ(events[0].kind, K::Done);
    EXPECT_EQ(events[0].code, 0);
    EXPECT_EQ(events[0].text.substr(0, 10), "head -c 1 ");
    EXPECT_EQ(events[1].kind, K::Typeahead);
    EXPECT_EQ(events[1].text, c.bytes);
    EXPECT_EQ(vsl_term::shell::clean_typeahead(events[1].text), c.text);
    EXPECT_EQ(events[2].kind, K::Cwd);
    EXPECT_EQ(events[2].text, fs::canonical(sh.home()).string());

    // The keys were taken from the terminal: the next command reports none.
    const std::size_t before = sh.events.size();
    sh.type("true\r");
    ASSERT_TRUE(sh.read_until_event(K::Done, before)) << sh.out;
    ASSERT_TRUE(sh.read_until_event(K::Cwd, before)) << sh.out;
    for (std::size_t i = before; i < sh.events.size(); ++i)
      EXPECT_NE(sh.events[i].kind, K::Typeahead);
  }
}

TEST_P(ShellTypeahead, AKeptPromptLeavesTheKeysToTheShell) {
  if (!installed(GetParam())) GTEST_SKIP() << GetParam() << " is not installed";
  Shell sh(GetParam(), true);
  ASSERT_TRUE(sh.started());
  auto events = type_during_a_command(sh, "echo left alone");
  for (const auto& e : events) EXPECT_NE(e.kind, K::Typeahead);
  // They are still the shell's: Enter runs them.
  const std::size_t before = sh.events.size();
  sh.type("\r");
  ASSERT_TRUE(sh.read_until_event(K::Done, before)) << sh.out;
  auto done = std::find_if(sh.events.begin() + static_cast<long>(before), sh.events.end(),
                           [](const ShellEvent& e) { return e.kind == K::Done; });
  EXPECT_EQ(done->text, "echo left alone");
}

INSTANTIATE_TEST_SUITE_P(RealShells, ShellTypeahead, ::testing::Values("/bin/bash", "/bin/zsh"),
                         [](const auto& info) { return fs::path(info.param).filename().string(); });

}  // namespace
