// The keeper pane's input bar on real shells: lines sent as command blocks
// when the shell is idle, queued while it is busy, typed ahead before a
// bootstrapped shell has come up.
#include <sys/stat.h>

#include "pane_keeper_fixture.h"

namespace keeper_test {
namespace {

using Kind = pane::SubmitResult::Kind;
using pane::SubmitResult;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class InputBarTest : public KeeperPaneTest {
 protected:
  // A keeper bash at its first prompt, quiet long enough to take a line.
  void start_idle_bash(pane::PaneConfig config) { start_idle("/bin/bash", std::move(config)); }
  void start_idle(const std::string& shell, pane::PaneConfig config) {
    start_shell(shell, std::move(config));
    ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.idle_at_prompt(); })) << rec_.text();
    ASSERT_TRUE(eventually([&] { return !pane_->is_busy(); }));
  }
  std::size_t prompts() {
    std::lock_guard lock(rec_.mu_);
    return rec_.shells_.empty() ? 0 : rec_.shells_.back().prompts;
  }
  bool done(const std::string& command) {
    std::lock_guard lock(rec_.mu_);
    return has_done(rec_, command);
  }
  // Waits for a finished command `command`.
  bool wait_done(const std::string& command) {
    return rec_.wait([&](Recorder& r) { return has_done(r, command); });
  }
  static bool has_done(const Recorder& r, const std::string& command) {
    for (const auto& d : r.done_)
      if (d.command == command) return true;
    return false;
  }
  // The history above the screen and the screen.
  std::string everything() {
    std::string all;
    for (const auto& line : pane_->history_tail(1000)) all += line + "\n";
    return all + rec_.text();
  }
};

class Block : public InputBarTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Block, LineAtAnIdlePromptIsDrawnAsABlockWithoutItsEcho) {
  start_idle(GetParam(), keeper_config());
  EXPECT_EQ(pane_->submit("echo hi-$((6*7))"), (SubmitResult{Kind::Sent, 0}));
  EXPECT_TRUE(pane_->is_busy());  // until the next prompt
  ASSERT_TRUE(rec_.wait([](Recorder& r) {
    return r.shows("hi-42") && r.shells_.back().prompts >= 2;
  })) << rec_.text();
  // The block's rule went above the first screen row, into the history.
  std::string text = everything();
  EXPECT_EQ(count(text, "echo hi-"), 1u) << text;  // in the block only: the echo is hidden
  auto rule = text.find("────────────");
  auto command = text.find("❯ echo hi-$((6*7))");
  auto output = text.find("\nhi-42");
  ASSERT_NE(rule, std::string::npos) << text;
  ASSERT_NE(command, std::string::npos) << text;
  EXPECT_LT(rule, command);
  EXPECT_LT(command, output);
  EXPECT_TRUE(done("echo hi-$((6*7))"));
}

INSTANTIATE_TEST_SUITE_P(Shells, Block, ::testing::Values("/bin/bash", "/bin/zsh"));

TEST_F(InputBarTest, KeptPromptGetsTheLineWithoutABlock) {
  auto config = keeper_config();
  config.keep_prompt = true;
  start_idle_bash(std::move(config));
  EXPECT_EQ(pane_->submit("echo kept-$((1+1))"), (SubmitResult{Kind::Sent, 0}));
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("kept-2\n"); })) << rec_.text();
  std::string text = rec_.text();
  EXPECT_EQ(text.find("─"), std::string::npos) << text;
  EXPECT_EQ(count(text, "echo kept-$((1+1))"), 1u) << text;  // the shell's own echo
  EXPECT_EQ(text.find("❯"), std::string::npos) << text;
}

TEST_F(InputBarTest, BlankLineSendsEnterEvenWhileLinesWait) {
  start_idle_bash(keeper_config());
  const std::size_t before = prompts();
  EXPECT_EQ(pane_->submit("   "), (SubmitResult{Kind::Blank, 0}));
  ASSERT_TRUE(rec_.wait([&](Recorder& r) { return r.shells_.back().prompts > before; }));
  ASSERT_TRUE(eventually([&] { return !pane_->is_busy(); }));
  EXPECT_EQ(pane_->submit("sleep 0.3"), (SubmitResult{Kind::Sent, 0}));
  EXPECT_EQ(pane_->submit("echo queued"), (SubmitResult{Kind::Queued, 1}));
  EXPECT_EQ(pane_->submit(" \t"), (SubmitResult{Kind::Blank, 0}));
  EXPECT_EQ(pane_->try_submit("\u3000"),
            (SubmitResult{Kind::Blank, 0}));  // Unicode white space too
  EXPECT_EQ(pane_->queue_len(), 1u);
}

TEST_F(InputBarTest, BusyShellQueuesUpToThirtyTwoLines) {
  start_idle_bash(keeper_config());
  EXPECT_EQ(pane_->flush_queue(), std::nullopt);  // nothing queued
  EXPECT_EQ(pane_->clear_queue(), 0u);
  EXPECT_EQ(pane_->submit("sleep 0.5"), (SubmitResult{Kind::Sent, 0}));
  SubmitResult last;
  for (int i = 1; i <= 33; ++i) last = pane_->submit("echo q" + std::to_string(i));
  EXPECT_EQ(last, (SubmitResult{Kind::Queued, 32}));
  EXPECT_EQ(pane_->queue_len(), 32u);
  EXPECT_EQ(pane_->try_submit("echo now"), (SubmitResult{Kind::Busy, 0}));
  EXPECT_EQ(pane_->flush_queue(), std::nullopt);  // the shell is still busy

  // Once the shell is idle the oldest line left goes; "echo q1" was pushed out.
  std::optional<std::size_t> left;
  ASSERT_TRUE(eventually([&] { return (left = pane_->flush_queue()).has_value(); }));
  EXPECT_EQ(*left, 31u);
  EXPECT_EQ(pane_->flush_queue(), std::nullopt);  // busy with that line
  ASSERT_TRUE(wait_done("echo q2")) << rec_.text();
  EXPECT_FALSE(done("echo q1"));
  EXPECT_EQ(pane_->clear_queue(), 31u);
  EXPECT_EQ(pane_->queue_len(), 0u);
}

TEST_F(InputBarTest, QueuedLineKeepsLaterOnesBehindIt) {
  start_idle_bash(keeper_config());
  EXPECT_EQ(pane_->submit("sleep 0.3"), (SubmitResult{Kind::Sent, 0}));
  EXPECT_EQ(pane_->submit("echo first"), (SubmitResult{Kind::Queued, 1}));
  ASSERT_TRUE(eventually([&] { return !pane_->is_busy(); }));
  // Idle again, yet the new line waits behind the queued one.
  EXPECT_EQ(pane_->submit("echo second"), (SubmitResult{Kind::Queued, 2}));
  EXPECT_EQ(pane_->try_submit("echo third"), (SubmitResult{Kind::Busy, 0}));
  EXPECT_EQ(pane_->flush_queue(), 1u);
  ASSERT_TRUE(wait_done("echo first"));
  EXPECT_FALSE(done("echo second"));
}

TEST_F(InputBarTest, RecentOutputMakesTheShellBusy) {
  start_idle_bash(keeper_config());
  // A background job that keeps writing: no command runs, yet the terminal is not quiet.
  pane_->write("(while :; do printf .; sleep 0.1; done) &\r");
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("...") && r.idle_at_prompt(); }))
      << rec_.text();
  EXPECT_TRUE(pane_->is_busy());
  EXPECT_EQ(pane_->submit("echo later"), (SubmitResult{Kind::Queued, 1}));
  EXPECT_EQ(pane_->try_submit("echo later"), (SubmitResult{Kind::Busy, 0}));
  pane_->write("kill %1\r");
}

TEST_F(InputBarTest, SilentCommandIsBusyUntilTheNextPrompt) {
  start_idle_bash(keeper_config());
  const std::size_t before = prompts();
  EXPECT_EQ(pane_->submit("true"), (SubmitResult{Kind::Sent, 0}));
  EXPECT_TRUE(pane_->is_busy());
  ASSERT_TRUE(rec_.wait([&](Recorder& r) { return r.shells_.back().prompts > before; }));
  EXPECT_TRUE(eventually([&] { return !pane_->is_busy(); }));
}

TEST_F(InputBarTest, LinesBeforeTheFirstPromptAreTypedAhead) {
  write_file(dir_ / "home" / ".bash_profile", "sleep 1\n");  // a slow start-up
  start_shell("/bin/bash", keeper_config());
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return !r.shells_.empty(); }));
  EXPECT_EQ(pane_->try_submit("echo no"), (SubmitResult{Kind::Busy, 0}));  // still starting
  EXPECT_EQ(pane_->submit("echo a-$((1+1))\necho b-$((2+2))"), (SubmitResult{Kind::Sent, 0}));
  EXPECT_EQ(pane_->submit("  "), (SubmitResult{Kind::Blank, 0}));
  EXPECT_EQ(pane_->queue_len(), 0u);
  ASSERT_TRUE(rec_.wait([&](Recorder& r) { return r.shows("a-2\n") && r.shows("b-4\n"); }))
      << rec_.text();
  EXPECT_TRUE(wait_done("echo a-$((1+1))") && wait_done("echo b-$((2+2))"));
  EXPECT_EQ(rec_.text().find("❯"), std::string::npos);  // typed, not drawn as blocks
  EXPECT_FALSE(rec_.shells().at(1).pending);
}

// A stand-in for PowerShell: reads the command line, then tells whether the
// next key came within 200 ms.
struct HoldCase {
  const char* label;
  const char* program;
  bool echo;  // the terminal echoes the line, which ends the hold
  const char* shown;
};

class Hold : public InputBarTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(Hold, KeysWaitBehindACommandLineForPowerShell) {
  fs::path program = dir_ / GetParam().program;
  write_file(program,
             std::string("#!/bin/bash\n") + (GetParam().echo ? "" : "stty -echo\n") +
                 "printf ready\n"
                 "IFS= read -r line\n"
                 "if IFS= read -r -t 0.2 -n 1 k; then printf 'early[%s]' \"$k\"; else printf none; "
                 "IFS= read -r -n 1 k; printf 'late[%s]' \"$k\"; fi\n"
                 "sleep 0.5\n");
  ::chmod(program.c_str(), 0755);
  auto config = keeper_config();
  config.command = std::vector<std::string>{program.string()};
  start(std::move(config));
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("ready"); })) << rec_.text();
  ASSERT_TRUE(eventually([&] { return !pane_->is_busy(); }));
  EXPECT_EQ(pane_->submit("Get-Date"), (SubmitResult{Kind::Sent, 0}));
  pane_->write("k");
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("[k]"); })) << rec_.text();
  EXPECT_TRUE(rec_.shows(GetParam().shown)) << rec_.text();
}

INSTANTIATE_TEST_SUITE_P(Programs, Hold,
                         ::testing::Values(HoldCase{"PowerShell", "pwsh", false, "nonelate[k]"},
                                           HoldCase{"EchoEndsTheHold", "PWSH.EXE", true,
                                                    "early[k]"},
                                           HoldCase{"OtherProgram", "other", false, "early[k]"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace keeper_test
