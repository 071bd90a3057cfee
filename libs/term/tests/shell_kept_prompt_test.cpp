// A shell whose prompt is kept stays the person's: their prompt, prompt
// command and hooks keep working beside the integration, and keys typed
// while a command runs stay in the terminal's input, in order, for the shell.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "real_shell.h"

namespace {

using real_shell::installed;
using real_shell::K;
using real_shell::Shell;
using vsl_term::shell::ShellEvent;

struct PersonsShell {
  const char* program;
  const char* rc_name;
  const char* rc;
  const char* count_hook;  // prints the person's hook's count as "hook=<n>"
  const char* set_prompt;  // a prompt set by hand, showing "typed> "
};

const PersonsShell kShells[] = {
    {"/bin/bash", ".bashrc",
     "PS1='mine> '\n"
     "PROMPT_COMMAND='echo \"pc:$?\"'\n"
     "trap '_hook=$((_hook+1))' DEBUG\n",
     "echo hook=$_hook\r", "PS1='typed> '\r"},
    {"/bin/zsh", ".zshrc",
     "PROMPT='mine> '\n"
     "precmd() { print \"pc:$?\" }\n"
     "preexec() { _hook=$((_hook+1)) }\n",
     "echo hook=$_hook\r", "PROMPT='typed> '\r"},
};

class KeptPrompt : public ::testing::TestWithParam<PersonsShell> {
 protected:
  // Runs `line` and waits for the prompt after it; returns the output from
  // the line on, and the command the shell reported as done.
  std::pair<std::string, std::optional<ShellEvent>> run(Shell& sh, const std::string& line) {
    const std::size_t out_at = sh.out.size(), events_at = sh.events.size();
    sh.type(line);
    EXPECT_TRUE(sh.read_until_event(K::Done, events_at)) << line << "\n" << sh.out;
    const std::size_t after_done = sh.events.size();
    EXPECT_TRUE(sh.read_until_event(K::Cwd, after_done - 1)) << line << "\n" << sh.out;
    std::optional<ShellEvent> done;
    for (std::size_t i = events_at; i < sh.events.size(); ++i)
      if (sh.events[i].kind == K::Done) done = sh.events[i];
    return {sh.out.substr(out_at), done};
  }
};

TEST_P(KeptPrompt, ThePersonsPromptAndHooksStayTheirsBesideTheIntegration) {
  const auto& p = GetParam();
  if (!installed(p.program)) GTEST_SKIP() << p.program << " is not installed";
  Shell sh(p.program, true, {{p.rc_name, p.rc}});
  ASSERT_TRUE(sh.started());
  ASSERT_TRUE(sh.read_until_event(K::Cwd)) << sh.out;
  ASSERT_TRUE(sh.read_until([&] { return sh.out.find("mine> ") != std::string::npos; })) << sh.out;

  // Their prompt command sees the status of the command that ran, and the
  // integration still reports the command and its status.
  auto [out, done] = run(sh, "false\r");
  EXPECT_NE(out.find("pc:1"), std::string::npos) << out;
  ASSERT_TRUE(done);
  EXPECT_EQ(done->code, 1);
  EXPECT_EQ(done->text, "false");
  EXPECT_TRUE(sh.read_until([&] { return sh.out.rfind("mine> ") > sh.out.rfind("pc:1"); }))
      << sh.out;

  // Their hook ran for the commands.
  auto [hook_out, hook_done] = run(sh, p.count_hook);
  EXPECT_EQ(hook_out.find("hook=\r"), std::string::npos) << hook_out;
  EXPECT_NE(hook_out.find("hook="), std::string::npos) << hook_out;

  // A prompt set by hand is still there two prompts later.
  run(sh, p.set_prompt);
  run(sh, "true\r");
  run(sh, "true\r");
  EXPECT_TRUE(sh.read_until([&] {
    const auto at = sh.out.rfind("typed> ");
    return at != std::string::npos && at > sh.out.rfind("mine> ");
  })) << sh.out;
}

// Keys typed while a command waits on a named pipe, with the commands the
// shell then runs, in order.
TEST_P(KeptPrompt, KeysTypedWhileACommandRunsRunInOrderAsTyped) {
  const auto& p = GetParam();
  if (!installed(p.program)) GTEST_SKIP() << p.program << " is not installed";
  struct Case {
    const char* keys;
    std::vector<std::string> runs;
  } cases[] = {
      {"echo FIRST\recho SECOND\r", {"echo FIRST", "echo SECOND"}},
      // Left arrow, then Ctrl+U rubbing out a line.
      {"echo ac\x1b[Db\r", {"echo abc"}},
      {"echo wrong\x15"
       "echo right\r",
       {"echo right"}},
  };
  for (const auto& c : cases) {
    Shell sh(p.program, true);
    ASSERT_TRUE(sh.started());
    const auto fifo = sh.home() / "gate";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(sh.read_until_event(K::Cwd)) << sh.out;
    const std::size_t first = sh.events.size();
    sh.type("head -c 1 gate >/dev/null\r");
    ASSERT_TRUE(sh.read_until_event(K::Start, first)) << sh.out;
    sh.type(c.keys);
    int gate = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(gate, 0);
    ASSERT_EQ(::write(gate, "x", 1), 1);
    ::close(gate);
    std::vector<std::string> ran;
    ASSERT_TRUE(sh.read_until([&] {
      ran.clear();
      for (std::size_t i = first; i < sh.events.size(); ++i)
        if (sh.events[i].kind == K::Done && !sh.events[i].text.starts_with("head "))
          ran.push_back(sh.events[i].text);
      return ran.size() >= c.runs.size();
    })) << c.keys
        << "\n"
        << sh.out;
    EXPECT_EQ(ran, c.runs) << sh.out;
    for (std::size_t i = first; i < sh.events.size(); ++i)
      EXPECT_NE(sh.events[i].kind, K::Typeahead);
  }
}

INSTANTIATE_TEST_SUITE_P(RealShells, KeptPrompt, ::testing::ValuesIn(kShells),
                         [](const auto& info) {
                           return std::filesystem::path(info.param.program).filename().string();
                         });

}  // namespace
