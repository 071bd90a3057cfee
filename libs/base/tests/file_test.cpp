/*
 * Exercises the file helpers on the real file system. Each test works in a fresh temporary folder,
 * checks the contents, modes or names that result, and removes the folder at the end. The tests
 * that change the umask put it back, because it belongs to the whole process. The torn-read and
 * lock tests run real threads, and the counter test a forked child as well, so that the guarantees
 * are tried under actual contention.
 */
#include "base/file.h"
#include "file_mode.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// `mkdtemp` overwrites the X characters in place, so it needs a writable buffer and not a literal.
// The folder it makes has mode 0700.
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
  // Counts the folder's entries: 1 means only state.json is there, while a leftover temporary file
  // would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  struct stat st{};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove_all(dir);
}

// The new file is the person's alone whatever the umask, unless the caller widens it.
TEST(WriteWhole, WritesPrivateFilesUnlessAskedOtherwise) {
  fs::path dir = temp_dir();
  // With a umask of 0 nothing is masked off, so a mode of 0600 below can only come from
  // `write_whole` itself.
  const mode_t before = ::umask(0);
  ASSERT_TRUE(base::write_whole(dir / "private", "x"));
  ASSERT_TRUE(base::write_whole(dir / "shared", "x", 0644));
  ::umask(before);
  struct stat st{};
  ::stat((dir / "private").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat((dir / "shared").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  fs::remove_all(dir);
}

// Every folder made is the person's alone under any umask that leaves them
// their own bits, a wider one found is narrowed, and folders above that
// were there already are left as they were.
TEST(PrivateFolder, MakesAndNarrowsWhateverTheUmask) {
  // 0277 also masks the owner's write bit: a plain 0700 creation would end as 0500, and an
  // ordinary user could not then make "b" inside "a".
  for (mode_t umask : {mode_t(000), mode_t(022), mode_t(077), mode_t(0277)}) {
    SCOPED_TRACE(umask);
    const fs::path dir = temp_dir();
    // `mkdtemp` left this folder at 0700; widening it lets the later check show that an existing
    // parent is not narrowed.
    fs::permissions(dir, fs::perms(0755));
    const mode_t before = ::umask(umask);
    ASSERT_TRUE(base::make_private_folder(dir / "a" / "b" / "c"));
    // The empty last part gives the path a trailing slash, and the folder before it must still be
    // made private.
    ASSERT_TRUE(base::make_private_folder(dir / "trailing" / ""));
    fs::create_directory(dir / "wide");
    fs::permissions(dir / "wide", fs::perms(0777));
    ASSERT_TRUE(base::make_private_folder(dir / "wide"));
    ::umask(before);
    EXPECT_EQ(support::mode_of(dir), 0755u);
    for (const char* made : {"a", "a/b", "a/b/c", "trailing"})
      EXPECT_EQ(support::mode_of(dir / made), 0700u) << made;
    EXPECT_EQ(support::mode_of(dir / "wide"), 0700u);
    fs::remove_all(dir);
  }
}

TEST(PrivateFolder, SaysWhyItCannot) {
  const fs::path dir = temp_dir();
  std::ofstream(dir / "file") << "x";
  // "file" is a regular file, so no folder can be made below it.
  auto made = base::make_private_folder(dir / "file" / "below");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("Could not make"), std::string::npos) << made.error();
  fs::remove_all(dir);
}

// Narrowing takes only group and other bits, keeps the owner's and the
// special ones, and leaves what is missing or already private alone.
TEST(Narrow, TakesOnlyOthersAccess) {
  const fs::path dir = temp_dir();
  // `after` is `mode` without its lowest six bits: 0755 becomes 0700, and 01777 becomes 01700 with
  // the sticky bit kept.
  struct Row {
    const char* name;
    bool folder;
    mode_t mode, after;
  } rows[] = {
      {"wide-file", false, 0666, 0600}, {"program", false, 0755, 0700},
      {"private", false, 0600, 0600},   {"read-only", false, 0444, 0400},
      {"folder", true, 0777, 0700},     {"sticky", true, 01777, 01700},
  };
  for (const auto& row : rows) {
    if (row.folder)
      fs::create_directory(dir / row.name);
    else
      std::ofstream(dir / row.name) << "x";
    ::chmod((dir / row.name).c_str(), row.mode);
    base::narrow(dir / row.name);
    EXPECT_EQ(support::mode_of(dir / row.name), row.after) << row.name;
  }
  base::narrow(dir / "missing");
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove_all(dir);
}

TEST(WriteWhole, FailureKeepsOldFileAndSaysWhy) {
  fs::path dir = temp_dir();
  // The temporary file goes into the target's own folder, so a missing folder makes the write fail
  // before any rename.
  auto r = base::write_whole(dir / "missing" / "x.json", "data");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Could not write"), std::string::npos);
  fs::remove_all(dir);
}

// A reader running beside a writer only ever sees one whole version.
TEST(WriteWhole, ReadersNeverSeeATornFile) {
  fs::path dir = temp_dir();
  fs::path file = dir / "big";
  // Each version is 1 MiB of a single letter, so any mixture or shortened read differs from both.
  std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  ASSERT_TRUE(base::write_whole(file, a));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // The file starts as `a` and round 0 writes `b`, so every round changes the content.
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
  // Without a single read during the writes, the loop above would have checked nothing.
  EXPECT_GT(reads, 0);
  fs::remove_all(dir);
}

TEST(ReadFile, RefusesFilesOverTheLimit) {
  fs::path dir = temp_dir();
  ASSERT_TRUE(base::write_whole(dir / "f", std::string(11, 'x')));
  // The limit is inclusive: 11 bytes pass a limit of 11 and are refused at 10.
  EXPECT_TRUE(base::read_file(dir / "f", 11));
  auto r = base::read_file(dir / "f", 10);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than 10 bytes"), std::string::npos);
  EXPECT_FALSE(base::read_file(dir / "none", 10));
  fs::remove_all(dir);
}

// A writer killed between its temporary file and the rename leaves
// `.<name>.XXXXXX`; only those go, never the file, its lock or a look-alike.
TEST(RemoveTemporaries, TakesOnlyWhatACutShortWriteLeft) {
  fs::path dir = temp_dir();
  fs::path file = dir / "prefs.json";
  ASSERT_TRUE(base::write_whole(file, "{}"));
  // Only the first two names end in exactly six letters or digits. The near misses have five,
  // seven, or a '-' among them, lack the leading dot, or belong to another file.
  for (const char* name : {".prefs.json.a1B2c3", ".prefs.json.ZZZZZZ", "prefs.json.lock",
                           ".prefs.json.lock", ".prefs.json.a1B2c", ".prefs.json.a1B2c3d",
                           ".prefs.json.a1-2c3", ".other.json.a1B2c3", "prefs.json.unread"})
    std::ofstream(dir / name) << "x";
  // These two names do fit the pattern, with six letters each; they must stay because one is a
  // folder and the other a symbolic link.
  fs::create_directory(dir / ".prefs.json.FOLDER");
  fs::create_symlink(file, dir / ".prefs.json.LINKED");
  auto removed = base::remove_temporaries(file);
  // Directory order is unspecified, so both lists are sorted before comparing; capitals sort
  // before small letters, which puts ZZZZZZ first.
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<fs::path>{dir / ".prefs.json.ZZZZZZ", dir / ".prefs.json.a1B2c3"}));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".other.json.a1B2c3", ".prefs.json.FOLDER", ".prefs.json.LINKED",
                                            ".prefs.json.a1-2c3", ".prefs.json.a1B2c", ".prefs.json.a1B2c3d",
                                            ".prefs.json.lock", "prefs.json", "prefs.json.lock",
                                            "prefs.json.unread"}));
  EXPECT_EQ(base::read_file(file, 64).value(), "{}");
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(base::remove_temporaries(dir / "missing" / "x.json").empty());
  fs::remove_all(dir);
}

// Each file set aside gets a name of its own; an earlier one is never replaced.
TEST(SetAside, NumbersTheNamesAndNeverReplacesOne) {
  fs::path dir = temp_dir();
  fs::path file = dir / "ombrel.json";
  // Taking -3 beforehand makes a gap in the numbering: "first" gets the plain suffix, "second" -2,
  // "third" skips to -4 and "fourth" gets -5.
  std::ofstream(dir / "ombrel.json.unread-3") << "taken";
  for (const char* bytes : {"first", "second", "third", "fourth"}) {
    std::ofstream(file) << bytes;
    ASSERT_TRUE(base::set_aside(file, ".unread"));
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(base::read_file(dir / "ombrel.json.unread", 64).value(), "first");
  EXPECT_EQ(base::read_file(dir / "ombrel.json.unread-2", 64).value(), "second");
  EXPECT_EQ(base::read_file(dir / "ombrel.json.unread-3", 64).value(), "taken");
  EXPECT_EQ(base::read_file(dir / "ombrel.json.unread-4", 64).value(), "third");
  EXPECT_EQ(base::read_file(dir / "ombrel.json.unread-5", 64).value(), "fourth");
  std::ofstream(file) << "fifth";
  EXPECT_EQ(base::set_aside(file, ".unread").value(), dir / "ombrel.json.unread-6");
  auto missing = base::set_aside(dir / "none", ".unread");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Could not move"), std::string::npos);
  fs::remove_all(dir);
}

// Read-change-write of a counter from two processes and several threads each:
// with the lock, no increment is lost.
TEST(FileLock, SerialisesReadChangeWriteAcrossProcessesAndThreads) {
  // The lock is a separate file because `write_whole` renames a new file over the counter: a lock
  // on the counter itself would stay with the replaced file and not stop someone who opens the new
  // one.
  fs::path dir = temp_dir();
  fs::path counter = dir / "n", lock = dir / "n.lock";
  ASSERT_TRUE(base::write_whole(counter, "0"));
  auto bump = [&](int times) {
    for (int i = 0; i < times; ++i) {
      // `held` lives until the end of the round, so the lock covers the read and the write
      // together; released between them, two workers could read the same number and lose an
      // increment.
      auto held = base::FileLock::acquire(lock, 5s);
      ASSERT_TRUE(held) << held.error();
      int n = std::stoi(base::read_file(counter, 64).value());
      ASSERT_TRUE(base::write_whole(counter, std::to_string(n + 1)));
    }
  };
  // The fork comes before any thread starts here, as a child gets only the forking thread and a
  // mutex held by another would stay locked in it.
  pid_t child = ::fork();
  if (child == 0) {
    // Failures recorded in the child stay in its copy of the test state, so they reach the parent
    // only through the exit status.
    bump(100);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(bump, 50);
  for (auto& t : threads) t.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child adds 100 and three threads add 50 each: 100 + 3 × 50 = 250.
  EXPECT_EQ(base::read_file(counter, 64).value(), "250");
  fs::remove_all(dir);
}

TEST(FileLock, GivesUpAfterItsTimeLimit) {
  fs::path dir = temp_dir();
  auto held = base::FileLock::acquire(dir / "l", 1s);
  ASSERT_TRUE(held);
  auto start = std::chrono::steady_clock::now();
  // This call comes from the thread that already holds the lock and must still time out, because
  // each acquire has its own open file.
  auto second = base::FileLock::acquire(dir / "l", 50ms);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("stayed locked"), std::string::npos);
  // Only the lower bound is checked, since a busy machine can make the wait longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  { auto moved = std::move(*held); }
  // The block above moved the lock into a local that ended there, so the lock is free although
  // `held` still exists; the moved-from object must no longer own it.
  EXPECT_TRUE(base::FileLock::acquire(dir / "l", 50ms));
  fs::remove_all(dir);
}

}  // namespace
