// Shell-integration launch rules and the marker filter.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "term/shell.h"

namespace fs = std::filesystem;
using vsl_term::shell::OscFilter;
using vsl_term::shell::ShellEvent;
using K = ShellEvent::Kind;

namespace {

// The returned string is fresh on each call, while the filter and the event list belong to the
// caller, so a test can feed one stream in pieces and join what comes back.
std::string run(OscFilter& f, std::string_view bytes, std::vector<ShellEvent>& events) {
  std::string out;
  f.feed(bytes, out, events);
  return out;
}

TEST(OscFilter, MarkersBecomeEventsAndLeaveTheOutput) {
  // An unknown word under 7879 is dropped without an event, but the typeahead key under 7878 stays
  // in the output here. A missing or non-numeric code gives nullopt, and text that is not Base64
  // gives an empty string: aGk= becomes hi, x becomes nothing.
  struct Case {
    std::string in, out;
    std::vector<ShellEvent> events;
  } cases[] = {
      {"a\x1b]7879;done; 42 ;aGk=\x07z", "az", {{K::Done, "hi", 42}}},
      {"\x1b]7879;done\x07", "", {{K::Done, "", std::nullopt}}},
      {"\x1b]7879;done;;\x07", "", {{K::Done, "", std::nullopt}}},
      {"\x1b]7879;done;x;\x07", "", {{K::Done, "", std::nullopt}}},
      {"\x1b]7879;start;x\x07", "", {{K::Start, "", std::nullopt}}},
      {"\x1b]7879;starting\x07", "", {}},
      {"\x1b]7878;cwd=/home/p\x1b\\ls", "ls", {{K::Cwd, "/home/p", std::nullopt}}},
      {"\x1b]7878;typeahead=x\x07", "\x1b]7878;typeahead=x\x07", {}},
      {"\x1b[31mred\x1b]0;t\x07", "\x1b[31mred\x1b]0;t\x07", {}},
      {"\x1b]7879;done;-3;bHMgLWxh\x07", "", {{K::Done, "ls -la", -3}}},
  };
  for (const auto& c : cases) {
    OscFilter f;
    std::vector<ShellEvent> events;
    EXPECT_EQ(run(f, c.in, events), c.out);
    EXPECT_EQ(events, c.events);
  }
}

TEST(OscFilter, AMarkerSplitAtAnyByteGivesOneEvent) {
  // The literal is split because a hex escape takes every hex digit after it: the a and f of
  // "after" would join \x07.
  std::string all = "before\x1b]7879;done;0;ZWNobyBoaQ==\x07" "after";
  // Both ends are included, so the whole marker also arrives in one piece, with an empty feed
  // before or after it.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    OscFilter f;
    std::vector<ShellEvent> events;
    std::string out = run(f, all.substr(0, cut), events);
    out += run(f, all.substr(cut), events);
    EXPECT_EQ(out, "beforeafter") << cut;
    ASSERT_EQ(events.size(), 1u) << cut;
    EXPECT_EQ(events[0], (ShellEvent{K::Done, "echo hi", 0}));
  }
}

TEST(OscFilter, AnUnendedMarkerPastTheLimitIsPassedOn) {
  OscFilter f;
  std::vector<ShellEvent> events;
  std::string big = "\x1b]7878;cwd=" + std::string(70'000, 'x');
  EXPECT_EQ(run(f, big, events), big);
  EXPECT_TRUE(events.empty());
}

TEST(Bootstrap, ChoosesTheShell) {
  using vsl_term::shell::bootstrap_with;
  // No result means the command is not one to integrate: zsh given -c, bash given --norc, a shell
  // it does not handle, or an empty argv.
  EXPECT_FALSE(bootstrap_with({"zsh", "-c", "ls"}, false));
  EXPECT_FALSE(bootstrap_with({"bash", "--norc"}, false));
  EXPECT_FALSE(bootstrap_with({"fish"}, false));
  EXPECT_FALSE(bootstrap_with({}, false));

  // The shell is recognised whatever its folder, letter case or .EXE ending. Both login flags go,
  // since bash reads --rcfile only in an interactive shell that is not a login shell; -x is kept,
  // after the added arguments.
  auto bash = bootstrap_with({"/usr/local/bin/Bash.EXE", "-l", "--login", "-x"}, true);
  ASSERT_TRUE(bash && bash->dir);
  EXPECT_EQ(bash->argv, (std::vector<std::string>{"/usr/local/bin/Bash.EXE", "--rcfile",
                                                  (*bash->dir / "bashrc").string(), "-i", "-x"}));
  EXPECT_EQ(bash->env, (std::vector<std::pair<std::string, std::string>>{{"VSL_KEEP_PROMPT", "1"}}));
  struct stat st{};
  // lstat does not follow links, so a link to a folder would fail the S_ISDIR check below.
  ASSERT_EQ(::lstat(bash->dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the launch folder is private
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  fs::remove_all(*bash->dir);

  ::setenv("ZDOTDIR", "/home/p/zdot", 1);
  // zsh is steered by the environment alone, its arguments unchanged: ZDOTDIR names the launch
  // folder and the value set above moves to VSL_USER_ZDOTDIR, so it has to be set before this
  // call.
  auto zsh = bootstrap_with({"/bin/zsh", "-l"}, false);
  ASSERT_TRUE(zsh && zsh->dir);
  EXPECT_EQ(zsh->argv, (std::vector<std::string>{"/bin/zsh", "-l"}));
  EXPECT_EQ(zsh->env, (std::vector<std::pair<std::string, std::string>>{
                          {"ZDOTDIR", zsh->dir->string()}, {"VSL_USER_ZDOTDIR", "/home/p/zdot"}}));
  std::ifstream env(*zsh->dir / ".zshenv");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(env), {}), "# velsar\n");
  ::unsetenv("ZDOTDIR");
  fs::remove_all(*zsh->dir);

  auto pwsh = bootstrap_with({"pwsh"}, false);
  ASSERT_TRUE(pwsh);
  EXPECT_FALSE(pwsh->dir);
  // Ends the test here rather than let argv[2] and argv[3] be read out of range.
  ASSERT_EQ(pwsh->argv.size(), 4u);
  EXPECT_EQ(pwsh->argv[2], "-Command");
  EXPECT_EQ(pwsh->argv[3], vsl_term::shell::kPowerShellScript);
  auto kept = bootstrap_with({"powershell.exe"}, true);
  ASSERT_TRUE(kept);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(kept->argv[3].rfind("$global:VslUserPrompt = $function:prompt; function global:prompt {", 0), 0u);
  EXPECT_NE(kept->argv[3].find(" & $global:VslUserPrompt };"), std::string::npos);
  EXPECT_EQ(kept->argv[3].find(" ' ' };"), std::string::npos);
}

TEST(Bootstrap, TempDirNeverReusesAnExistingEntry) {
  auto a = vsl_term::shell::temp_dir("vsl-test");
  auto b = vsl_term::shell::temp_dir("vsl-test");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // A name squatted by someone else (a link planted at the next name) is skipped.
  std::string name = b->string();
  auto dash = name.rfind('-');
  // Names end in a counter after the last dash, so if b ends in -4 the link is planted at -5, the
  // name temp_dir would come to next.
  fs::path squat = name.substr(0, dash + 1) + std::to_string(std::stoull(name.substr(dash + 1)) + 1);
  fs::create_directory_symlink(*a, squat);
  auto c = vsl_term::shell::temp_dir("vsl-test");
  ASSERT_TRUE(c);
  EXPECT_NE(*c, squat);
  EXPECT_TRUE(fs::is_symlink(squat));
  for (const auto& p : {*a, *b, *c, squat}) fs::remove_all(p);
}

// A process that has ended, by its number.
pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // waitpid has reaped the child, so its number does not even name a zombie, which would still
  // count as an existing process.
  return pid;
}

TEST(Bootstrap, TheFirstFolderOfAPrefixSweepsAwayWhatEndedProcessesOfThisUserLeft) {
  char tmpl[] = "/tmp/vsl-sweep-XXXXXX";
  const fs::path base = ::mkdtemp(tmpl);
  const char* was = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer; later, was only tells an unset variable from
  // an empty one.
  const std::string saved = was ? was : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  const std::string dead = std::to_string(ended_process());
  const std::string living = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool folder;
    bool stays;
  } cases[] = {
      {"vsl-sweep-" + dead + "-0", true, false},
      {"vsl-sweep-" + dead + "-12", true, false},
      // An earlier process with this one's number.
      {"vsl-sweep-" + std::to_string(::getpid()) + "-3", true, false},
      {"vsl-sweep-" + living + "-0", true, true},  // its process runs
      {"vsl-sweep-" + dead + "-0-x", true, true},  // not a name of ours
      {"vsl-sweepy-" + dead + "-0", true, true},   // another prefix
      {"vsl-sweep-" + dead + "-1", false, true},   // not a folder
      {"vsl-other-" + dead + "-0", true, true},
  };
  for (const auto& c : cases) {
    if (c.folder) {
      fs::create_directory(base / c.name);
      std::ofstream(base / c.name / "bashrc") << "# left";
    } else {
      std::ofstream(base / c.name) << "a file";
    }
  }
  // The leftovers must exist by now: the first call for a prefix does the sweep, and no other test
  // here uses vsl-sweep.
  auto made = vsl_term::shell::temp_dir("vsl-sweep");
  ASSERT_TRUE(made);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(base / c.name), c.stays) << c.name;
  // Once per process: what is left after that stays until the next one.
  fs::create_directory(base / ("vsl-sweep-" + dead + "-7"));
  auto again = vsl_term::shell::temp_dir("vsl-sweep");
  ASSERT_TRUE(again);
  EXPECT_TRUE(fs::exists(base / ("vsl-sweep-" + dead + "-7")));
  // What this process made goes on request, also all at once.
  vsl_term::shell::remove_temp_dir(*made);
  EXPECT_FALSE(fs::exists(*made));
  vsl_term::shell::remove_temp_dirs();
  EXPECT_FALSE(fs::exists(*again));
  was ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
  fs::remove_all(base);
}

}  // namespace
