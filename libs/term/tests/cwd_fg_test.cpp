/*
 * Checks how a folder is taken from a file URL or a running process, and how a program name is
 * cleaned or found missing. The URL and name checks are plain tables, while the process check
 * forks a real child and polls it, because the parent cannot tell when the child's chdir has
 * happened.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "term/cwd.h"
#include "term/fg.h"

namespace vsl_term {
namespace {

TEST(Osc7Path, FileUrlsGiveTheirDecodedPath) {
  struct Case {
    const char* text;
    std::optional<std::string> path;
  } cases[] = {
      {"file://host.local/Users/a/My%20Files", "/Users/a/My Files"},
      {"file:///", "/"},
      {"file://host", std::nullopt},
      {"FILE:///x", std::nullopt},
      {"file:///a%2", "/a%2"},
      {"file:///a%zz", "/a%zz"},
      {"file:///a%2f%2Fb", "/a//b"},
      {"file:///%FF", std::nullopt},
      {"/tmp", std::nullopt},
      {"file:/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cwd::osc7_path(c.text), c.path) << c.text;
}

TEST(ProcessCwd, ReadsALiveProcessAndNothingForAnEndedOne) {
  EXPECT_EQ(cwd::process_cwd(static_cast<std::uint32_t>(::getpid())), std::filesystem::current_path().string());

  pid_t child = ::fork();
  if (child == 0) {
    // The child stays in /tmp until it is killed; if chdir fails it exits at once and the parent
    // never sees /tmp.
    if (::chdir("/tmp") == 0) ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  std::optional<std::string> seen;
  // Up to 200 tries with 5 ms between them give the child about a second to arrive.
  for (int i = 0; i < 200 && seen != "/tmp"; ++i) {
    seen = cwd::process_cwd(static_cast<std::uint32_t>(child));
    ::usleep(5000);
  }
  EXPECT_EQ(seen, "/tmp");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // waitpid has already reaped the child, so not even a zombie is left under this pid.
  EXPECT_EQ(cwd::process_cwd(static_cast<std::uint32_t>(child)), std::nullopt);
}

TEST(ForegroundName, CleansFoldersLoginDashesAndExe) {
  struct Case {
    const char* candidate;
    std::optional<std::string> name;
  } cases[] = {
      {"/usr/bin/vim", "vim"},   {"-zsh", "zsh"},         {"python3.EXE", "python3"},
      {"C:\\bin\\x.exe", "x"},   {"  top  ", "top"},      {"/usr/bin/", std::nullopt},
      {"-", std::nullopt},       {".exe", std::nullopt},  {"exe", "exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(fg::clean_name(c.candidate), c.name) << c.candidate;
}

TEST(ForegroundName, NothingWithoutATerminalOrProgram) {
  EXPECT_EQ((fg::Probe{0, 0}.program_name()), std::nullopt);
  EXPECT_EQ((fg::Probe{static_cast<std::int32_t>(::getpid()), -1}.program_name()), std::nullopt);
}

}  // namespace
}  // namespace vsl_term
