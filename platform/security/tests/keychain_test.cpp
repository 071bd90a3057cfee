// The keychain file: items, their creators, the file's protection and its lock.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "platform/security/keychain.h"

namespace fs = std::filesystem;
using namespace security;

namespace {

// Exercises a keychain kept in a file, inside a fresh folder for each test. Most checks go through
// the public calls, and some tests write the file by hand to get contents those calls would not
// produce. Several tests open the same file more than once, so that the objects can agree only
// through what is on disk. Whether user interaction is allowed is a setting outside the keychain
// object, so the teardown puts it back.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/security-keychain-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // Neither `new` nor `deeper` exists yet, so the first write has to make both folders.
    file_ = dir_ / "new" / "deeper" / "test.keychain";
  }
  void TearDown() override {
    set_user_interaction_allowed(true);
    fs::remove_all(dir_);
  }
  static mode_t mode(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    // Keeps the permission bits and drops the file type. `st` starts zeroed, so a missing file
    // gives 0 and fails the comparison.
    return st.st_mode & 07777;
  }
  fs::path dir_, file_;
};

TEST_F(KeychainTest, ItemsRoundTripInAPrivateFile) {
  auto kc = Keychain::open(file_);
  ASSERT_TRUE(kc);
  EXPECT_FALSE(fs::exists(file_)) << "opening makes nothing";
  EXPECT_EQ(kc->find_generic_password("svc", "a", true).error(), kItemNotFound);

  // The explicit length keeps the zero byte, where a plain literal would end after "v". The 0xff
  // is not valid UTF-8, so the data must be stored as raw bytes.
  std::string bytes("v\0\xff", 3);
  ASSERT_EQ(kc->add_generic_password("svc", "a", bytes), kSuccess);
  ASSERT_EQ(kc->add_generic_password("svc", "b", "two"), kSuccess);
  ASSERT_EQ(kc->add_generic_password("other", "a", "three"), kSuccess);
  // An entry is the pair of service and account. The three items above share one half at most, but
  // this one repeats both.
  EXPECT_EQ(kc->add_generic_password("svc", "a", "again"), kDuplicateItem);
  EXPECT_EQ(mode(file_), 0600u);
  EXPECT_EQ(mode(file_.parent_path()), 0700u);
  EXPECT_EQ(mode(file_.parent_path().parent_path()), 0700u);

  auto again = Keychain::open(file_);
  auto found = again->find_generic_password("svc", "a", true);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found->data, bytes);
  EXPECT_FALSE(again->find_generic_password("svc", "a", false)->data);

  ASSERT_EQ(again->modify_data(found->item, "changed"), kSuccess);
  // `kc` was opened before `again` made the change, so it has to read the file anew rather than
  // rely on a copy from its opening.
  EXPECT_EQ(*kc->find_generic_password("svc", "a", true)->data, "changed");
  ASSERT_EQ(kc->delete_item(found->item), kSuccess);
  EXPECT_EQ(kc->find_generic_password("svc", "a", true).error(), kItemNotFound);
  // The reference outlives its item, and deleting through it gives a different error than a search
  // that finds nothing.
  EXPECT_EQ(kc->delete_item(found->item), kInvalidItemRef);
  EXPECT_EQ(*kc->find_generic_password("svc", "b", true)->data, "two");
  EXPECT_EQ(*kc->find_generic_password("other", "a", true)->data, "three");
}

TEST_F(KeychainTest, ItemsOfAnotherProgramCanBeFoundButNotTouched) {
  fs::create_directories(file_.parent_path());
  // The creator is a requirement that the test program does not meet. The data "eA==" is base64
  // for the single letter x.
  std::ofstream(file_)
      << R"({"account":"a","creator":"identifier \"someone.else\"","data":"eA==","service":"svc"})"
      << "\n";
  auto kc = Keychain::open(file_);
  ASSERT_TRUE(kc);
  auto found = kc->find_generic_password("svc", "a", false);
  ASSERT_TRUE(found);
  // The same refusal has two errors: this one while interaction is allowed, and another once it is
  // switched off.
  EXPECT_EQ(kc->find_generic_password("svc", "a", true).error(), kAuthFailed);
  set_user_interaction_allowed(false);
  EXPECT_EQ(kc->find_generic_password("svc", "a", true).error(), kInteractionNotAllowed);
  EXPECT_EQ(kc->modify_data(found->item, "y"), kInteractionNotAllowed);
  EXPECT_EQ(kc->delete_item(found->item), kInteractionNotAllowed);
  // A duplicate is reported even though the existing item belongs to another program.
  EXPECT_EQ(kc->add_generic_password("svc", "a", "y"), kDuplicateItem);
}

TEST_F(KeychainTest, FilesThatAreNoKeychainsDoNotOpen) {
  EXPECT_EQ(Keychain::open(dir_).error(), kNoSuchKeychain);
  fs::path bad = dir_ / "bad.keychain";
  // In order: no JSON, an object without its other fields, JSON that is no object, and data that
  // is not base64.
  for (const char* text : {"garbage\n", "{\"account\":\"a\"}\n", "[]\n",
                           R"({"account":"a","creator":"x","data":"not base64!","service":"s"})"}) {
    std::ofstream(bad) << text;
    EXPECT_EQ(Keychain::open(bad).error(), kInvalidKeychain) << text;
  }
  // Cut at the zero byte, this path would name "a", a different file from the one asked for.
  EXPECT_EQ(Keychain::open(std::string("a\0b", 3)).error(), kNoSuchKeychain);
}

// A writer killed in the middle of its write (kill -9) leaves its temporary
// file, a whole copy of the items: the next opening takes it away, and only it.
TEST_F(KeychainTest, OpeningRemovesTheCopiesOfWritesCutShort) {
  ASSERT_EQ(Keychain::open(file_)->add_generic_password("svc", "a", "kept"), kSuccess);
  const fs::path folder = file_.parent_path();
  struct Row {
    const char* name;
    bool stale;
  };
  // Only a leading dot, this keychain's own name and exactly six letters or digits make a
  // leftover. Ab12C has five, Ab12Cd7 has seven and Ab-2Cd holds a dash, so those stay.
  const Row rows[] = {
      {".test.keychain.Ab12Cd", true},  {".test.keychain.zzzzzz", true},
      {".test.keychain.Ab12C", false},  {".test.keychain.Ab12Cd7", false},
      {".test.keychain.Ab-2Cd", false}, {".other.keychain.Ab12Cd", false},
      {"test.keychain.Ab12Cd", false},
  };
  for (const auto& row : rows) base::write_whole(folder / row.name, "a copy of the items\n");
  auto kc = Keychain::open(file_);
  ASSERT_TRUE(kc);
  for (const auto& row : rows) EXPECT_EQ(fs::exists(folder / row.name), !row.stale) << row.name;
  EXPECT_EQ(*kc->find_generic_password("svc", "a", true)->data, "kept");
}

TEST_F(KeychainTest, ConcurrentWritersLoseNoItem) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // Each thread opens the file for itself, so the writers share no keychain object that could
    // put their changes in order.
    writers.emplace_back([this, t] {
      auto kc = Keychain::open(file_);
      for (int i = 0; i < 10; ++i) {
        // Accounts do not overlap between threads: thread 2 writes 200 to 209. A duplicate error
        // or a missing item would therefore mean a lost or mixed-up write.
        EXPECT_EQ(kc->add_generic_password("svc", std::to_string(t * 100 + i), "v"), kSuccess);
      }
    });
  }
  for (auto& w : writers) w.join();
  auto kc = Keychain::open(file_);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(kc->find_generic_password("svc", std::to_string(t * 100 + i), false));
    }
  }
}

TEST_F(KeychainTest, DefaultPathFollowsTheDataHome) {
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(Keychain::default_path(), "/data/ombrel/keychains/login.keychain");
  // A relative data home is ignored, and the path falls back to the folder under HOME.
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(Keychain::default_path(), "/home/u/.local/share/ombrel/keychains/login.keychain");
}

}  // namespace
