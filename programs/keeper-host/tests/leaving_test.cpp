// A host ended from outside leaves no start-up folder of its shell behind,
// and a host's first shell sweeps away the folders ended hosts left.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "session_fixture.h"

namespace keeper_host_test {
namespace {

namespace fs = std::filesystem;

// Sets variables for the hosts a test starts, and puts them back after it.
class HostVariables {
 public:
  void set(const char* name, const std::string& value) {
    const char* was = std::getenv(name);
    saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~HostVariables() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      it->second ? ::setenv(it->first, it->second->c_str(), 1) : ::unsetenv(it->first);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The start-up folders of bash in `base` made by the process `pid`.
std::vector<fs::path> folders_of(const fs::path& base, pid_t pid) {
  std::vector<fs::path> out;
  std::error_code ec;
  const std::string start = "vsl-bash-" + std::to_string(pid) + "-";
  for (const auto& e : fs::directory_iterator(base, ec))
    if (e.path().filename().string().starts_with(start)) out.push_back(e.path());
  return out;
}

pid_t an_ended_host() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST_F(HostTest, EndedBySignalItRemovesItsShellsStartUpFolderAndTheNextSweepsOldOnes) {
  // The host's default shell is bash, with its own temporary folder and home.
  const fs::path base = dir.parent_path() / "tmp";
  fs::create_directories(base);
  fs::create_directories(dir.parent_path() / "home");
  HostVariables vars;
  vars.set("TMPDIR", base.string());
  vars.set("SHELL", "/bin/bash");
  vars.set("HOME", (dir.parent_path() / "home").string());
  // A folder a host killed outright left.
  const fs::path left = base / ("vsl-bash-" + std::to_string(an_ended_host()) + "-0");
  fs::create_directory(left);
  std::ofstream(left / "bashrc") << "# left";

  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(number));
    Started s = start(static_cast<std::uint32_t>(number), R"({"cols":80,"rows":24})");
    ASSERT_GT(s.host_pid, 0) << s.line;
    ASSERT_EQ(folders_of(base, s.host_pid).size(), 1u);
    EXPECT_FALSE(fs::exists(left));
    // Keep a descriptor of the host, so its end is seen without racing its number.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, s.host_pid, 0));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::kill(s.host_pid, number), 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 30'000), 1) << "the host did not end";
    ::close(fd);
    EXPECT_TRUE(folders_of(base, s.host_pid).empty());
  }
}

}  // namespace
}  // namespace keeper_host_test
