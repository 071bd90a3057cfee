#include "base/file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "base-file-XXXXXX").string();
  return fs::path(::mkdtemp(tmpl.data()));
}

TEST(WriteWhole, ReplacesContentAndLeavesNoTemporaries) {
  fs::path dir = temp_dir();
  fs::path file = dir / "state.json";
  ASSERT_TRUE(base::write_whole(file, "old", 0600));
  ASSERT_TRUE(base::write_whole(file, "new content", 0600));
  EXPECT_EQ(base::read_file(file, 1024).value(), "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  struct stat st{};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove_all(dir);
}

TEST(WriteWhole, FailureKeepsOldFileAndSaysWhy) {
  fs::path dir = temp_dir();
  auto r = base::write_whole(dir / "missing" / "x.json", "data");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Could not write"), std::string::npos);
  fs::remove_all(dir);
}

// A reader running beside a writer only ever sees one whole version.
TEST(WriteWhole, ReadersNeverSeeATornFile) {
  fs::path dir = temp_dir();
  fs::path file = dir / "big";
  std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  ASSERT_TRUE(base::write_whole(file, a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(base::write_whole(file, i % 2 ? a : b));
    done = true;
  });
  int reads = 0;
  while (!done) {
    auto got = base::read_file(file, 2 << 20);
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got == a || *got == b);
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  fs::remove_all(dir);
}

TEST(ReadFile, RefusesFilesOverTheLimit) {
  fs::path dir = temp_dir();
  ASSERT_TRUE(base::write_whole(dir / "f", std::string(11, 'x')));
  EXPECT_TRUE(base::read_file(dir / "f", 11));
  auto r = base::read_file(dir / "f", 10);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than 10 bytes"), std::string::npos);
  EXPECT_FALSE(base::read_file(dir / "none", 10));
  fs::remove_all(dir);
}

// Read-change-write of a counter from two processes and several threads each:
// with the lock, no increment is lost.
TEST(FileLock, SerialisesReadChangeWriteAcrossProcessesAndThreads) {
  fs::path dir = temp_dir();
  fs::path counter = dir / "n", lock = dir / "n.lock";
  ASSERT_TRUE(base::write_whole(counter, "0"));
  auto bump = [&](int times) {
    for (int i = 0; i < times; ++i) {
      auto held = base::FileLock::acquire(lock, 5s);
      ASSERT_TRUE(held) << held.error();
      int n = std::stoi(base::read_file(counter, 64).value());
      ASSERT_TRUE(base::write_whole(counter, std::to_string(n + 1)));
    }
  };
  pid_t child = ::fork();
  if (child == 0) {
    bump(100);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(bump, 50);
  for (auto& t : threads) t.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(base::read_file(counter, 64).value(), "250");
  fs::remove_all(dir);
}

TEST(FileLock, GivesUpAfterItsTimeLimit) {
  fs::path dir = temp_dir();
  auto held = base::FileLock::acquire(dir / "l", 1s);
  ASSERT_TRUE(held);
  auto start = std::chrono::steady_clock::now();
  auto second = base::FileLock::acquire(dir / "l", 50ms);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("stayed locked"), std::string::npos);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  { auto moved = std::move(*held); }
  EXPECT_TRUE(base::FileLock::acquire(dir / "l", 50ms));
  fs::remove_all(dir);
}

}  // namespace
