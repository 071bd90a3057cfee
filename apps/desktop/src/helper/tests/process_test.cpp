// Starting the helper's process while a process the app did not start holds
// the program open for writing, as one forked by a library mid-copy does.
#include "helper/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ProcessStart, AProgramBusyForAMomentStillStarts) {
  fs::path dir = fs::temp_directory_path() / ("ombrel-busy-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path program = dir / "prog";
  std::ofstream(program) << "#!/bin/sh\necho started\n";
  fs::permissions(program, fs::perms::owner_all);

  int opened[2];
  ASSERT_EQ(::pipe(opened), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    int fd = ::open(program.c_str(), O_WRONLY);
    (void)!::write(opened[1], "x", 1);
    ::usleep(300'000);
    ::close(fd);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(opened[0], &c, 1), 1);

  auto started = helper::process::start(program, {}, dir, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(started) << started.error();
  std::string out;
  char buf[64];
  for (ssize_t n; (n = ::read(started->out, buf, sizeof buf)) > 0;) out.append(buf, n);
  EXPECT_EQ(out, "started\n");
  EXPECT_EQ(helper::process::reap(started->process), "exit status: 0");

  ::waitpid(holder, nullptr, 0);
  for (int fd : {opened[0], opened[1], started->in, started->out, started->err}) ::close(fd);
  fs::remove_all(dir);
}

}  // namespace
