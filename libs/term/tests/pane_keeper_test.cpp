// The keeper build of the pane on real shells: the start-up state of a
// bootstrapped shell, the environment a kept shell gets, the preamble, and
// the foreground program and working folder the keeper's requests read.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "image_bytes.h"
#include "pane_keeper_fixture.h"
#include "term/pane_shared.h"

namespace keeper_test {
namespace {

using pane::out::Shell;

// Takes the shell's path as its parameter, so each shell gets its own home folder, recorder and
// pane.
class StartUp : public KeeperPaneTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StartUp, PendingUntilTheFirstPrompt) {
  start_shell(GetParam(), keeper_config());
  // integrated() looks at the latest report only, so once it holds, shells.back() is a prompt's
  // report while shells.front() is still the very first one.
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.integrated(); })) << rec_.text();
  auto shells = rec_.shells();
  // Reported before any output: the provisional folder, still starting.
  EXPECT_EQ(shells.front(), (Shell{dir_.string(), 0, false, false, true}));
  EXPECT_EQ(shells.back(), (Shell{dir_.string(), 1, true, false, false}));
}

INSTANTIATE_TEST_SUITE_P(Shells, StartUp, ::testing::Values("/bin/bash", "/bin/zsh"));

TEST_F(KeeperPaneTest, KeyBeforeTheFirstPromptEndsPending) {
  write_file(dir_ / "home" / ".bash_profile", "sleep 1\n");  // a slow start-up
  start_shell("/bin/bash", keeper_config());
  // Waiting for the first report fixes its place at index 0; the report that the key brings about
  // is then index 1.
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return !r.shells_.empty(); }));
  pane_->write("x");
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shells_.size() >= 2; }));
  // Ending the pending state this way also clears the provisional folder. A folder comes back only
  // with the prompt's own report.
  EXPECT_EQ(rec_.shells()[1], (Shell{"", 0, false, false, false}));
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.integrated(); })) << rec_.text();
  EXPECT_EQ(rec_.shells().back(), (Shell{dir_.string(), 1, true, false, false}));
}

TEST_F(KeeperPaneTest, FullScreenStartUpEndsPending) {
  // A profile that runs a full-screen program before the first prompt.
  write_file(dir_ / "home" / ".bash_profile",
             "printf '\\033[?1049h'; sleep 0.3; printf '\\033[?1049l'\n");
  start_shell("/bin/bash", keeper_config());
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.integrated(); })) << rec_.text();
  auto shells = rec_.shells();
  // The pending report, the one that ended it and the integrated one make three; the assertion
  // also keeps the indexes below in range.
  ASSERT_GE(shells.size(), 3u);
  EXPECT_TRUE(shells[0].pending);
  EXPECT_EQ(shells[1], (Shell{"", 0, false, false, false}));
}

TEST_F(KeeperPaneTest, ConfiguredCommandIsNeverPending) {
  auto config = keeper_config();
  config.command = std::vector<std::string>{"/bin/sh", "-c", "printf ready; sleep 0.2"};
  start(std::move(config));
  // The list is read only after the exit, so a shell report made at any time while the command ran
  // would be seen.
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.exited_; }));
  EXPECT_TRUE(rec_.shells().empty());
}

// `shown` is the whole bracketed text the command prints, with one field per variable in the order
// of the printf arguments.
struct EnvCase {
  bool keeper;
  const char* shown;
};

class Environment : public KeeperPaneTest, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(Environment, AssistantVariablesStayOutOfKeptShells) {
  ::setenv("CLAUDECODE", "1", 1);
  ::setenv("CLAUDE_CODE_ENTRYPOINT", "cli", 1);
  ::setenv("CLAUDE_CODE_ENTRYPOINT_X", "kept", 1);  // only whole names match
  auto config = keeper_config();
  config.keeper = GetParam().keeper;
  // `${NAME-none}` gives "none" only for an unset variable. One passed on with an empty value
  // would leave its field empty and fail the comparison.
  config.command = std::vector<std::string>{
      "/bin/sh", "-c",
      "printf '[%s|%s|%s|%s]' \"${CLAUDECODE-none}\" \"${CLAUDE_CODE_ENTRYPOINT-none}\" "
      "\"${CLAUDE_CODE_ENTRYPOINT_X-none}\" \"${CLAUDE_PID-none}\"; sleep 0.2"};
  config.env = {{"CLAUDE_PID", "x"}};  // a configured pair still sets one
  start(std::move(config));
  // The closing bracket is printed last, so once it shows, all four fields are on the canvas.
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("]"); })) << rec_.text();
  EXPECT_TRUE(rec_.shows(GetParam().shown)) << rec_.text();
  ::unsetenv("CLAUDECODE");
  ::unsetenv("CLAUDE_CODE_ENTRYPOINT");
  ::unsetenv("CLAUDE_CODE_ENTRYPOINT_X");
}

INSTANTIATE_TEST_SUITE_P(Builds, Environment,
                         ::testing::Values(EnvCase{true, "[none|none|kept|x]"},
                                           EnvCase{false, "[1|cli|kept|x]"}));

// The cases ask for a match on the file name alone, after a slash or a backslash, in either letter
// case and with one .exe ending at most: "PWSH.EXE" matches, while "pwsh.exe.exe" and a path that
// ends in a slash do not.
TEST(PowerShellName, FromTheProgramsFileName) {
  struct Case {
    const char* program;
    bool powershell;
  } cases[] = {
      {"/usr/local/bin/PWSH.EXE", true}, {"pwsh", true},           {"C:\\PS\\powershell.exe", true},
      {"pwsh-preview", false},           {"bash", false},          {"/usr/bin/", false},
      {"pwsh.exe.exe", false},           {"/opt/powershell", true}};
  for (const auto& c : cases) EXPECT_EQ(pane::is_powershell(c.program), c.powershell) << c.program;
}

TEST_F(KeeperPaneTest, PreambleStandsAboveTheProgramsOutput) {
  auto config = keeper_config();
  // The title request in it goes nowhere.
  config.preamble = "\x1b]2;from preamble\x07Restored\r\n";
  config.command = std::vector<std::string>{"/bin/sh", "-c", "printf 'first output'; sleep 0.2"};
  start(std::move(config));
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("first output"); })) << rec_.text();
  // "Restored" and its line end are 9 characters, "first output" and its line end 13, together 22.
  // The program's text must therefore start on the row right after the preamble, with nothing
  // above either.
  EXPECT_EQ(rec_.text().substr(0, 22), "Restored\nfirst output\n") << rec_.text();
  // A title taken from the preamble could be reported at any time until the program ends, so the
  // empty list is checked after the exit.
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.exited_; }));
  EXPECT_TRUE(rec_.titles_.empty());
}

TEST_F(KeeperPaneTest, EmptyPreambleFeedsNothing) {
  auto config = keeper_config();
  config.preamble = "";
  config.command = std::vector<std::string>{"/bin/sh", "-c", "printf 'first output'; sleep 0.2"};
  start(std::move(config));
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("first output"); })) << rec_.text();
  // The text has to start at the very first cell: an empty preamble must not cost a blank row.
  EXPECT_EQ(rec_.text().substr(0, 13), "first output\n");
}

TEST_F(KeeperPaneTest, ForegroundProgramWhileItHoldsTheTerminal) {
  start_shell("/bin/bash", keeper_config());
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.idle_at_prompt(); })) << rec_.text();
  EXPECT_EQ(pane_->program_pid(), std::nullopt);  // the shell itself is in front
  EXPECT_EQ(pane_->program_name(), std::nullopt);
  pane_->write("sleep 30\r");
  // Between the shell's fork and the exec the child in front is still bash.
  ASSERT_TRUE(eventually([&] { return pane_->program_name() == "sleep"; }));
  auto group = pane_->program_pid();
  ASSERT_TRUE(group);
  // pid() is the shell's, so a different number shows that the job runs in a process group of its
  // own.
  EXPECT_NE(*group, *pane_->pid());
  // Reads the kernel's name for the process directly, as a check that does not depend on
  // program_name().
  std::ifstream comm("/proc/" + std::to_string(*group) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "sleep");
  // The name was polled from the pane, while `busy` comes as a report to the recorder. Neither
  // tells that the other has happened, hence a wait of its own.
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shells_.back().busy; }));
  pane_->write("\x03");  // interrupt: the shell is in front again
  ASSERT_TRUE(eventually([&] { return !pane_->program_pid(); }));
  pane_->close();
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.exited_; }));
  EXPECT_EQ(pane_->program_pid(), std::nullopt);
  EXPECT_EQ(pane_->program_name(), std::nullopt);
}

TEST_F(KeeperPaneTest, WorkingFolderOfThePromptElseOfTheProgram) {
  fs::create_directory(dir_ / "sub");
  start_shell("/bin/bash", keeper_config());
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.idle_at_prompt(); })) << rec_.text();
  EXPECT_EQ(pane_->cwd(), dir_.string());
  pane_->write("cd sub\r");
  // The new folder is known once the shell reports it; asking cwd() right after the write could
  // still give the old one.
  ASSERT_TRUE(
      rec_.wait([&](Recorder& r) { return r.shells_.back().cwd == (dir_ / "sub").string(); }));
  EXPECT_EQ(pane_->cwd(), (dir_ / "sub").string());
  EXPECT_EQ(pane_->live_cwd(), (dir_ / "sub").string());
}

TEST_F(KeeperPaneTest, WorkingFolderOfAProgramWithoutIntegration) {
  fs::create_directory(dir_ / "sub");
  auto config = keeper_config();
  config.cwd = (dir_ / "sub").string();
  // The text shows that the program has started, and the long sleep keeps it alive while its
  // folder is asked for.
  config.command = std::vector<std::string>{"/bin/sh", "-c", "printf go; sleep 30"};
  start(std::move(config));
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("go"); }));
  EXPECT_EQ(pane_->cwd(), (dir_ / "sub").string());
  EXPECT_EQ(pane_->live_cwd(), (dir_ / "sub").string());
  pane_->close();
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.exited_; }));
  // Polled, so the test does not require cwd() to be empty at the very moment the exit is
  // reported.
  EXPECT_TRUE(eventually([&] { return !pane_->cwd(); }));  // the program is gone
  EXPECT_EQ(pane_->live_cwd(), std::nullopt);
}

class CloseAtThePrompt : public KeeperPaneTest, public ::testing::WithParamInterface<bool> {};

// bash misses a hang-up that arrives while it draws its prompt; closing must
// end it all the same, and soon.
TEST_P(CloseAtThePrompt, EndsTheShell) {
  auto config = keeper_config();
  config.keeper = GetParam();
  start_shell("/bin/bash", config);
  // The integrated report belongs to a prompt that bash may still be drawing, which is the moment
  // at which close() has to work.
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.integrated(); })) << rec_.text();
  pane_->close();
  // The limit of 2s in place of the usual 15s is what tests "soon": a shell that ended late would
  // fail here.
  EXPECT_TRUE(rec_.wait([](Recorder& r) { return r.exited_; }, 2s));
}

INSTANTIATE_TEST_SUITE_P(Builds, CloseAtThePrompt, ::testing::Bool());

// `left` is the value of written_ahead after the call. It equals the lines just given back, not
// the old count less those: 3 written ahead with one line in the keys leaves 1, and 2 with two
// lines leaves 2.
struct GiveBackCase {
  std::uint64_t written_ahead;
  std::string keys;
  std::optional<std::string> given_back;
  std::uint64_t left;
  std::vector<std::string> texts;
};

// In the first row "ls" and "pwd" have line ends and go back to the input, each ended by a
// carriage return; "git st" has none and becomes a typeahead text.
TEST(GiveBack, LinesWrittenAheadGoBackTheRestIsTypeahead) {
  const GiveBackCase cases[] = {
      {2, "ls\npwd\ngit st", "ls\rpwd\r", 2, {"git st"}},
      {2, "a\r\nb", "a\r\r", 2, {"b"}},  // CR LF is a line and an empty one
      {0, "echo hi", std::nullopt, 0, {"echo hi"}},
      {3, "x\n", "x\r", 1, {}},
      {1, "partial", std::nullopt, 0, {"partial"}},  // a line without its end is not taken
      {1, "\x1b[A\n", "\x1b[A\r", 1, {}},
  };
  for (const auto& c : cases) {
    // The input goes to a pipe in place of the terminal.
    int input[2];
    // Non-blocking, because some rows give nothing back: with the write end still open, a blocking
    // read of the empty pipe would hang.
    ASSERT_EQ(::pipe2(input, O_NONBLOCK), 0);
    pane::Shared shared;
    shared.input_fd = input[1];
    pane::ShellState shell;
    shell.written_ahead = c.written_ahead;
    std::vector<std::string> texts;
    pane::give_back(shared, shell, c.keys, texts);
    char buf[256];
    ssize_t n = ::read(input[0], buf, sizeof buf);
    ::close(input[0]);
    ::close(input[1]);
    // A failed read of the empty pipe becomes nullopt, to match the rows that expect nothing to be
    // written.
    EXPECT_EQ(n > 0 ? std::optional(std::string(buf, static_cast<std::size_t>(n))) : std::nullopt,
              c.given_back)
        << c.keys;
    EXPECT_EQ(shell.written_ahead, c.left) << c.keys;
    EXPECT_EQ(texts, c.texts) << c.keys;
  }
}

TEST_F(KeeperPaneTest, TypeaheadGivesBackLinesWrittenAhead) {
  // A start-up that reports keys as typeahead, then reads what it gets.
  write_file(
      dir_ / "home" / ".bash_profile",
      "sleep 0.5\n"
      "printf '\\033]7878;typeahead=%s\\007' \"$(printf 'ls\\npwd\\ngit st' | base64 -w0)\"\n"
      "IFS= read -r l1; IFS= read -r l2; IFS= read -r l3; IFS= read -r l4\n"
      "printf 'got:%s|%s|%s|%s\\n' \"$l1\" \"$l2\" \"$l3\" \"$l4\"\n");
  start_shell("/bin/bash", keeper_config());
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return !r.shells_.empty(); }));
  // Sent during the profile's sleep, before any `read` runs, so both lines are already waiting in
  // the terminal.
  pane_->write("a\rb\r");  // two lines ahead of the shell
  // The reads take a and b first, then ls and pwd, which shows that lines given back queue behind
  // those already written. The screen text and the typeahead come as separate events, so the wait
  // covers both.
  ASSERT_TRUE(rec_.wait([](Recorder& r) {
    return r.shows("got:a|b|ls|pwd") && !r.typeahead_.empty();
  })) << rec_.text();
  std::lock_guard lock(rec_.mu_);
  EXPECT_EQ(rec_.typeahead_, (std::vector<std::string>{"git st"}));
}

TEST_F(KeeperPaneTest, ReportedFolderWhenTheShellReportsNone) {
  fs::create_directory(dir_ / "sub");
  auto config = keeper_config();
  // Two folder reports in different forms: the first names an existing folder, the second one that
  // does not exist.
  config.command = std::vector<std::string>{"/bin/sh", "-c",
                                            "printf '\\033]7;file://host%s/sub\\007' \"$PWD\"; "
                                            "printf '\\033]9;9;\"/nonexistent\"\\033\\\\'; "
                                            "printf reported; sleep 30"};
  start(std::move(config));
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("reported"); })) << rec_.text();
  EXPECT_EQ(rec_.text().find("nonexistent"), std::string::npos);
  // The second report must leave the first one standing, since its folder is not there.
  EXPECT_EQ(pane_->cwd(), (dir_ / "sub").string());
  EXPECT_EQ(pane_->live_cwd(), dir_.string());  // the program's own folder
}

struct PlaceCase {
  const char* before;  // puts the cursor
  const char* keys;
  std::size_t row, col;  // where the text after the image lands
};

class GraphicsCursor : public KeeperPaneTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(GraphicsCursor, MovesBelowTheImageUnlessAskedToStay) {
  std::string out = GetParam().before;
  // c and r set the image's size in cells, so its 4 by 4 pixels have no bearing on where the X
  // lands.
  out += std::string("\x1b_Ga=T,f=100,i=1,c=10,r=3") + GetParam().keys + ";" +
         image_bytes::base64(image_bytes::png(4, 4)) + "\x1b\\X";
  std::ofstream(dir_ / "out.bin", std::ios::binary) << out;
  auto config = keeper_config();
  config.command = std::vector<std::string>{"/bin/sh", "-c", "cat out.bin; sleep 0.2"};
  start(std::move(config));
  ASSERT_TRUE(rec_.wait([](Recorder& r) { return r.shows("X"); })) << rec_.text();
  std::string text = rec_.text();
  std::vector<std::string> rows;
  // Cuts the text at each line feed, so that the index in `rows` is the screen row counted from
  // zero.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    rows.push_back(text.substr(at, end - at));
  ASSERT_GT(rows.size(), GetParam().row) << text;
  // If the X is in another row, find gives npos, which equals none of the expected columns.
  EXPECT_EQ(rows[GetParam().row].find('X'), GetParam().col) << text;
}

// Five characters put the cursor in column 5; ten image columns take it to 15, and three rows to
// row 2. From column 75 the same width would pass the edge, so the X lands in the last column, 79.
// With C=1 the cursor stays at row 0, column 5.
INSTANTIATE_TEST_SUITE_P(Placements, GraphicsCursor,
                         ::testing::Values(PlaceCase{"12345", "", 2, 15},
                                           PlaceCase{"\x1b[76G", "", 2, 79},
                                           PlaceCase{"12345", ",C=1", 0, 5}));

}  // namespace
}  // namespace keeper_test
