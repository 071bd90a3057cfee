// Installing a signed update into an installation folder: the new files
// replace the old ones whole, and every refusal or failure leaves the old
// installation whole with nothing left beside it.
#include "update/install.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace update {
namespace {

using namespace follow::testing;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_folder("update-install");
    key_ = make_key(dir_, "app");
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
  std::string signature(const std::string& bytes, const std::string& version = "0.1.30") {
    return sign(dir_, "app", bytes, fmt::format("-t 'version:{}'", version));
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
  std::string key_;
};

TEST_F(InstallTest, ASignedReleaseReplacesTheInstallationWhole) {
  std::string bytes = release();
  ASSERT_TRUE(install_into(installed_, bytes, signature(bytes), key_, "0.1.30"));
  EXPECT_EQ(read_text(installed_ / "ombrel-desktop"), "#!/bin/sh\necho 0.1.30\n");
  EXPECT_EQ(read_text(installed_ / "share/screens/index.html"), "<p>new</p>");
  EXPECT_FALSE(fs::exists(installed_ / "old-only.txt"));
  EXPECT_TRUE(fs::exists(installed_ / ".ombrel-installation"));
  EXPECT_EQ(fs::status(installed_ / "ombrel-desktop").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  expect_nothing_beside();
}

TEST_F(InstallTest, AFreshInstallationFolderIsMade) {
  fs::remove_all(installed_);
  std::string bytes = release();
  ASSERT_TRUE(install_into(installed_, bytes, signature(bytes), key_, "0.1.30"));
  EXPECT_TRUE(fs::exists(installed_ / "ombrel-desktop"));
}

TEST_F(InstallTest, RefusalsAndFailuresLeaveTheOldInstallationWhole) {
  std::string good = release();
  std::string no_program = release(false);
  std::string with_link = release(true, true);
  struct Case {
    const char* name;
    std::string bytes, signature, wanted, error_part;
  } cases[] = {
      {"unsigned bytes", good + "x", signature(good), "0.1.30", "not signed"},
      {"another version", good, signature(good, "0.1.29"), "0.1.30", "signed as Ombrel 0.1.29"},
      {"no program", no_program, signature(no_program), "0.1.30", "no ombrel-desktop"},
      {"a link inside", with_link, signature(with_link), "0.1.30", "link"},
      {"not an archive", "plain", signature("plain"), "0.1.30", "does not read"},
  };
  for (const auto& c : cases) {
    auto ok = install_into(installed_, c.bytes, c.signature, key_, c.wanted);
    ASSERT_FALSE(ok) << c.name;
    EXPECT_NE(ok.error().find(c.error_part), std::string::npos) << c.name << ": " << ok.error();
    expect_old_whole();
  }
}

TEST_F(InstallTest, AFolderWithoutTheMarkerIsNeverReplaced) {
  fs::remove(installed_ / ".ombrel-installation");
  std::string bytes = release();
  auto ok = install_into(installed_, bytes, signature(bytes), key_, "0.1.30");
  ASSERT_FALSE(ok);
  EXPECT_NE(ok.error().find("is not an installation of this app"), std::string::npos) << ok.error();
  EXPECT_EQ(read_text(installed_ / "ombrel-desktop"), "old program");
  expect_nothing_beside();
}

TEST_F(InstallTest, TheJobRunsOnce) {
  std::string bytes = release();
  ::setenv("OMBREL_INSTALL_DIR", installed_.c_str(), 1);
  // The job checks against the build's own key: sign with its development secret.
  const char* secret = std::getenv("OMBREL_DEV_UPDATE_SECRET");
  ASSERT_TRUE(secret && *secret);
  fs::copy_file(secret, dir_ / "build.key");
  auto job = install_job(bytes, sign(dir_, "build", bytes, "-t 'version:0.1.30'"), "0.1.30");
  ASSERT_TRUE(job());
  EXPECT_EQ(read_text(installed_ / "share/screens/index.html"), "<p>new</p>");
  auto again = job();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "this update was already installed once.");
  ::unsetenv("OMBREL_INSTALL_DIR");
}

}  // namespace
}  // namespace update
