// The keeper build's bash and zsh scripts on a real pseudo-terminal: keys
// typed while a command runs come back as the typeahead marker at the next
// prompt.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "real_shell.h"

namespace fs = std::filesystem;
using real_shell::installed;
using real_shell::K;
using real_shell::Shell;
using vsl_term::shell::ShellEvent;

namespace {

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
