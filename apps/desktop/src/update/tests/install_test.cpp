// Putting an update into an installation folder: the new files replace the
// old ones whole, the old ones wait beside them until they are put back or
// settled, and every refusal or failure leaves the old installation whole
// with nothing left beside it.
#include "update/install.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace update
