// Keys typed while a command runs, in the drawer's kept shell and in a card
// terminal, with bash and with zsh: each line runs once, in order, exactly as
// typed, at any typing speed, and the person's own prompt stays. The shells
// log every command line they run (their own start-up file's hook) to a file
// the test reads; the drawer's screen is read from its keeper host.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

struct PersonsShell {
  const char* program;
  const char* rc_name;
  const char* rc;
};

// Each shell logs a command line once it has run, at the prompt after it.
const PersonsShell kTypingShells[] = {
    {"/bin/bash", ".bashrc",
     "unset HISTFILE\n"
     "HISTCONTROL=\n"
     "PS1='mine> '\n"
     "_logged=\n"
     "_log() { local h; h=$(HISTTIMEFORMAT= history 1); [ \"$h\" = \"$_logged\" ] && return;"
     " _logged=$h; printf '%s\\n' \"${h#*[0-9]  }\" >> ~/ran; }\n"
     "PROMPT_COMMAND=_log\n"},
    {"/bin/zsh", ".zshrc",
     "PROMPT='mine> '\n"
     "preexec() { _cmd=$1 }\n"
     "precmd() { [[ -n $_cmd ]] && print -r -- \"$_cmd\" >> ~/ran; _cmd= }\n"},
};

// One typing step: text typed, or a key pressed.
struct Step {
  bool key;
  std::string what;
};

struct Row {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> runs;  // what runs after the "sleep", in order
  bool enter_after = false;       // the line waits at the prompt for an Enter
};

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      {"a whole line",
       {{false, "echo ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}, {true, "Return"}},
       {"echo ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}},
      {"two lines",
       {{false, "echo FIRST"}, {true, "Return"}, {false, "echo SECOND"}, {true, "Return"}},
       {"echo FIRST", "echo SECOND"}},
      {"a line edited with arrows and Ctrl+U",
       {{false, "echo wrong"},
        {true, "ctrl+u"},
        {false, "echo rght"},
        {true, "Left Left Left"},
        {false, "i"},
        {true, "Return"}},
       {"echo right"}},
      {"a line without Enter", {{false, "echo no-enter"}}, {"echo no-enter"}, true},
  };
  return all;
}

class TypedAhead : public EndToEnd, public ::testing::WithParamInterface<PersonsShell> {
 protected:
  // The command lines the shells ran, one a line.
  std::vector<std::string> ran() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(root / "person" / "ran"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::string sleep_for;  // "1.<three digits>": about a second

  // The test's own "sleep" runs: its time is drawn for the test, so no other
  // test's sleep is taken for it.
  bool sleeping() const {
    return !app_runs::processes([&](const std::vector<std::string>& args) {
              return args.size() == 2 && args[0] == "sleep" && args[1] == sleep_for;
            }).empty();
  }

  void play(const Step& s, int delay_ms) {
    const std::string delay = " --delay " + std::to_string(delay_ms) + " ";
    ASSERT_TRUE(
        sh(s.key ? "xdotool key" + delay + s.what : "xdotool type" + delay + "'" + s.what + "'"));
  }

  // Types every row during a `sleep` of about a second at each speed into the focused
  // terminal, and checks what ran.
  void type_the_table(const std::string& view) {
    sleep_for = "1." + std::to_string(100 + getpid() % 900);
    for (const int delay : {0, 15, 80})
      for (const auto& row : rows()) {
        SCOPED_TRACE(view + ", " + row.name + ", " + std::to_string(delay) + " ms a key");
        const auto before = ran().size();
        play({false, "sleep " + sleep_for}, 0);
        play({true, "Return"}, 0);
        // Keys typed while the shell's line editor hands the line over join
        // the next line, as the terminal's line discipline does in any
        // terminal: the row is typed once the command runs.
        ASSERT_TRUE(wait_until([&] { return sleeping(); }, 20s)) << slurp(root / "person" / "ran");
        for (const auto& s : row.steps) play(s, delay);
        std::vector<std::string> want{"sleep " + sleep_for};
        if (row.enter_after) {
          // The sleep ends, and the line waits, unrun, for its Enter.
          ASSERT_TRUE(wait_until([&] { return ran().size() > before; }, 20s))
              << slurp(root / "person" / "ran");
          play({true, "Return"}, 0);
        }
        want.insert(want.end(), row.runs.begin(), row.runs.end());
        ASSERT_TRUE(wait_until([&] { return ran().size() >= before + want.size(); }, 20s))
            << slurp(root / "person" / "ran");
        // One more command marks the end: nothing of the row runs after it.
        play({false, "true"}, 0);
        play({true, "Return"}, 0);
        ASSERT_TRUE(wait_until([&] { return ran().size() >= before + want.size() + 1; }, 20s))
            << slurp(root / "person" / "ran");
        const auto all = ran();
        want.push_back("true");
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  want);
      }
  }
};

TEST_P(TypedAhead, KeysTypedDuringACommandRunOnceInOrderAsTypedInTheDrawerAndACard) {
  const auto& shell = GetParam();
  if (::access(shell.program, X_OK) != 0) GTEST_SKIP() << shell.program << " is not installed";
  std::ofstream(root / "person" / shell.rc_name) << shell.rc;
  std::ofstream(root / "scenario.json") << json{{"open", {{"exec", {shell.program}}}}}.dump();
  env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
  env["SHELL"] = shell.program;
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(1));
  ASSERT_TRUE(shell_shows(1, "mine>")) << shell_text(1);
  click(900, 500);
  type_the_table("drawer");
  // The person's prompt is still theirs, prompts later.
  ASSERT_TRUE(wait_until([&] {
    std::string last, text = shell_text(1);
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
      if (l.find_first_not_of(' ') != std::string::npos)
        last = l.substr(0, l.find_last_not_of(' ') + 1);
    return last == "mine>";
  })) << shell_text(1);
  screenshot("typeahead-drawer");

  // The card terminal in the left box: its program is the shell, which the
  // first key steps into once the card's page is there to take it.
  click(300, 500);
  ASSERT_TRUE(logged("term: stand-in#1: watching")) << slurp(log());
  ASSERT_TRUE(logged("term: the terminal's page loaded")) << slurp(log());
  click(300, 500);
  ASSERT_TRUE(wait_until([&] {
    play({true, "Return"}, 0);
    return logged("term: stand-in#1: stepped in", 2s);
  })) << slurp(log());
  type_the_table("card");
  screenshot("typeahead-card");
  stop_app();
}

INSTANTIATE_TEST_SUITE_P(RealShells, TypedAhead, ::testing::ValuesIn(kTypingShells),
                         [](const auto& info) {
                           return fs::path(info.param.program).filename().string();
                         });

}  // namespace
