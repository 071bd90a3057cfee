// Putting an update into an installation folder: the new files replace the
// old ones whole, the old ones wait beside them until they are put back or
// settled, and every refusal or failure leaves the old installation whole
// with nothing left beside it.
#include "update/install.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "follow/limits.h"
#include "follow/unpack.h"

namespace update {
namespace {

using namespace follow::testing;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_folder("update-install");
    installed_ = dir_ / "ombrel";
    write_text(installed_ / "ombrel-desktop", "old program");
    write_text(installed_ / "old-only.txt", "old");
    write_text(installed_ / ".ombrel-installation", "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string release(bool with_program = true, bool with_link = false) {
    TarWriter t;
    if (with_program) t.file("ombrel-desktop", "#!/bin/sh\necho 0.1.30\n", 0755);
    t.file("share/screens/index.html", "<p>new</p>");
    if (with_link) t.add("escape", '2');
    return t.gzip();
  }
  void expect_old_whole() {
    EXPECT_EQ(read_text(installed_ / "ombrel-desktop"), "old program");
    EXPECT_EQ(read_text(installed_ / "old-only.txt"), "old");
    expect_nothing_beside();
  }
  void expect_nothing_beside() {
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left: " << e.path();
  }

  fs::path dir_, installed_;
};

TEST_F(InstallTest, ASignedReleaseReplacesTheInstallationWholeAndSettlingRemovesTheOldOne) {
  std::string bytes = release();
  ASSERT_TRUE(swap_in(installed_, bytes));
  EXPECT_EQ(read_text(installed_ / "ombrel-desktop"), "#!/bin/sh\necho 0.1.30\n");
  EXPECT_EQ(read_text(installed_ / "share/screens/index.html"), "<p>new</p>");
  EXPECT_FALSE(fs::exists(installed_ / "old-only.txt"));
  EXPECT_TRUE(fs::exists(installed_ / ".ombrel-installation"));
  EXPECT_EQ(fs::status(installed_ / "ombrel-desktop").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(read_text(kept_folder(installed_) / "old-only.txt"), "old");
  settle_last();
  expect_nothing_beside();
  EXPECT_TRUE(put_back_last()) << "nothing is left to put back";
  EXPECT_EQ(read_text(installed_ / "share/screens/index.html"), "<p>new</p>");
}

TEST_F(InstallTest, PuttingBackBringsTheOldInstallationBackWhole) {
  std::string bytes = release();
  ASSERT_TRUE(swap_in(installed_, bytes));
  ASSERT_TRUE(put_back_last());
  expect_old_whole();
  EXPECT_TRUE(fs::exists(installed_ / ".ombrel-installation"));
  EXPECT_FALSE(fs::exists(installed_ / "share"));
}

TEST_F(InstallTest, AnArchiveOverALimitIsRefusedBeforeAnythingIsWritten) {
  std::string bytes = release();
  struct Case {
    const char* name;
    Limits limits;
    std::string error_part;
  } cases[] = {
      {"archive", {.archive = bytes.size() - 1}, "more than the"},
      {"unpacked", {.unpacked = 10}, "unpacks to more than the 10 bytes"},
      {"entries", {.entries = 1}, "more than 1 files and folders"},
  };
  for (const auto& c : cases) {
    auto ok = swap_in(installed_, bytes, c.limits);
    ASSERT_FALSE(ok) << c.name;
    EXPECT_NE(ok.error().find(c.error_part), std::string::npos) << c.name << ": " << ok.error();
    expect_old_whole();
  }
}

TEST_F(InstallTest, AReleaseIsHeldToTheUpdatesOwnLimitAndWordsNotToAHelpers) {
  // A helper may unpack to far less than a release: the release is not held to that.
  const follow::Limits helper = follow::limits();
  follow::set_limits({.archive = helper.archive, .unpacked = 10});
  std::string bytes = release();
  auto ok = swap_in(installed_, bytes);
  EXPECT_TRUE(ok) << ok.error();
  settle_last();
  // Nor does a refusal speak of helpers: each kind has its own words.
  auto linked = swap_in(installed_, release(true, true));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(),
            "the update holds a link or a special file, which an app release never has.");
  follow::set_limits(helper);
  auto helper_refusal =
      follow::extract(release(true, true), dir_ / "helper", follow::helper_rules());
  ASSERT_FALSE(helper_refusal);
  EXPECT_EQ(helper_refusal.error(),
            "the archive holds a link or a special file, which a helper never has.");
}

TEST_F(InstallTest, AFreshInstallationFolderIsMade) {
  fs::remove_all(installed_);
  std::string bytes = release();
  ASSERT_TRUE(swap_in(installed_, bytes));
  EXPECT_TRUE(fs::exists(installed_ / "ombrel-desktop"));
}

TEST_F(InstallTest, RefusalsAndFailuresLeaveTheOldInstallationWhole) {
  const std::string good = release();
  std::string no_program = release(false);
  std::string with_link = release(true, true);
  struct Case {
    const char* name;
    std::string bytes, error_part;
  } cases[] = {
      {"no program", no_program, "no ombrel-desktop"},
      {"a link inside", with_link, "link"},
      {"not an archive", "plain", "does not read"},
      {"cut short", good.substr(0, good.size() / 2), ""},
  };
  for (const auto& c : cases) {
    auto ok = swap_in(installed_, c.bytes);
    ASSERT_FALSE(ok) << c.name;
    EXPECT_NE(ok.error().find(c.error_part), std::string::npos) << c.name << ": " << ok.error();
    expect_old_whole();
  }
}

TEST_F(InstallTest, AFolderWithoutTheMarkerIsNeverReplaced) {
  fs::remove(installed_ / ".ombrel-installation");
  std::string bytes = release();
  auto ok = swap_in(installed_, bytes);
  ASSERT_FALSE(ok);
  EXPECT_NE(ok.error().find("is not an installation of this app"), std::string::npos) << ok.error();
  EXPECT_EQ(read_text(installed_ / "ombrel-desktop"), "old program");
  expect_nothing_beside();
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Files take the archive's executable bit and nothing else of its modes,
// folders (named by the archive or made for its files) and the installation
// itself are 0755, whatever the umask and whatever the archive says.
TEST_F(InstallTest, FilesTakeOnlyTheExecutableBitOfTheArchive) {
  struct Row {
    const char* name;
    unsigned mode, lands;
  } rows[] = {
      {"ombrel-desktop", 0777, 0755}, {"world-writable", 0666, 0644}, {"owner-only", 0700, 0755},
      {"plain", 0644, 0644},          {"private", 0600, 0644},        {"group-exec", 0010, 0644},
      {"setuid", 04755, 0755},        {"read-only", 0400, 0644},
  };
  for (mode_t umask : {mode_t(000), mode_t(022)}) {
    SCOPED_TRACE(umask);
    TarWriter t;
    t.add("open/", '5', "", 0777);
    t.add("closed/", '5', "", 0500);
    for (const auto& row : rows) t.file(row.name, "x", row.mode);
    t.file("open/inside", "x", 0666);
    t.file("implied/deeper/file", "x", 0755);
    const mode_t before = ::umask(umask);
    auto ok = swap_in(installed_, t.gzip());
    ::umask(before);
    ASSERT_TRUE(ok) << ok.error();
    settle_last();
    for (const auto& row : rows) EXPECT_EQ(mode_of(installed_ / row.name), row.lands) << row.name;
    EXPECT_EQ(mode_of(installed_ / "open/inside"), 0644u);
    EXPECT_EQ(mode_of(installed_ / "implied/deeper/file"), 0755u);
    for (const char* folder : {"", "open", "closed", "implied", "implied/deeper"})
      EXPECT_EQ(mode_of(installed_ / folder), 0755u) << folder;
  }
}

// The process that installs is ended at each step of its install: the
// installation is always whole (the old one up to the swap, the new one
// from it), and the next start sweeps what the install left beside it.
TEST_F(InstallTest, AnInstallKilledAtAnyStepLeavesAWholeInstallationAndTheNextStartSweeps) {
  const std::string bytes = release();
  struct Row {
    Step at;
    const char* name;
    bool new_one;
  } rows[] = {
      {Step::Locked, "locked", false},     {Step::Made, "made", false},
      {Step::Unpacked, "unpacked", false}, {Step::Marked, "marked", false},
      {Step::Swapped, "swapped", true},    {Step::Kept, "kept", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    follow::remove_tree(installed_);
    write_text(installed_ / "ombrel-desktop", "old program");
    write_text(installed_ / "old-only.txt", "old");
    write_text(installed_ / kMarker, "");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)swap_in(installed_, bytes, {}, [&](Step s) {
        if (s == row.at) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (row.new_one) {
      EXPECT_EQ(read_text(installed_ / "share/screens/index.html"), "<p>new</p>");
      EXPECT_EQ(read_text(installed_ / "ombrel-desktop"), "#!/bin/sh\necho 0.1.30\n");
      EXPECT_FALSE(fs::exists(installed_ / "old-only.txt"));
    } else {
      EXPECT_EQ(read_text(installed_ / "ombrel-desktop"), "old program");
      EXPECT_EQ(read_text(installed_ / "old-only.txt"), "old");
    }
    EXPECT_TRUE(fs::exists(installed_ / kMarker));
    // Something was left beside, from the folder being made on.
    std::size_t beside = 0;
    for (const auto& e : fs::directory_iterator(dir_)) beside += e.path() != installed_;
    EXPECT_EQ(beside, row.at == Step::Locked ? 0u : 1u);
    EXPECT_EQ(sweep(installed_).size(), beside);
    expect_nothing_beside();
    EXPECT_TRUE(fs::exists(installed_ / kMarker));
  }
}

// What an install under way holds is its own: the sweep of another start
// leaves it; once the install settles, nothing is left to sweep. Nothing
// beside a folder that is no installation of this app is touched.
TEST_F(InstallTest, TheSweepLeavesWhatAnInstallUnderWayHolds) {
  ASSERT_TRUE(swap_in(installed_, release()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(static_cast<int>(sweep(installed_).size()));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(kept_folder(installed_) / "old-only.txt"));
  settle_last();
  EXPECT_TRUE(sweep(installed_).empty());

  write_text(dir_ / ".ombrel.new-4194999" / "half", "x");
  write_text(dir_ / ".ombrel.old" / kMarker, "");
  write_text(dir_ / ".ombrel-other" / "kept", "x");
  auto swept = sweep(installed_);
  std::sort(swept.begin(), swept.end());
  EXPECT_EQ(swept, (std::vector<fs::path>{dir_ / ".ombrel.new-4194999", dir_ / ".ombrel.old"}));
  EXPECT_TRUE(fs::exists(dir_ / ".ombrel-other" / "kept"));

  write_text(dir_ / ".ombrel.new-4194999" / "half", "x");
  fs::remove(installed_ / kMarker);
  EXPECT_TRUE(sweep(installed_).empty());
  EXPECT_TRUE(fs::exists(dir_ / ".ombrel.new-4194999" / "half"));
}

}  // namespace
}  // namespace update
