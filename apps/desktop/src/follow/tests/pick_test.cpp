// Listing followed copies and choosing the copy the keeper runs.
#include "follow/pick.h"

#include <gtest/gtest.h>

#include "follow/tests/builds.h"

#include "fixture.h"
#include "follow/copies.h"

namespace follow {
namespace {

using namespace follow::testing;
using namespace std::chrono_literals;


// Gives each test an empty root folder in which it lays out copies, then asks pick for a choice
// under a clock that moves only by hand.
class PickTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = temp_folder("pick"); }
  void TearDown() override { fs::remove_all(root_); }

  // The defaults make a copy that can be used. A test spoils one property at a time: sig set to
  // false or an empty marker leaves that file out altogether.
  fs::path copy(const std::string& name, const std::string& build,
                const std::string& system = "linux-x64", bool sig = true,
                const std::string& marker = "server abc\n") {
    fs::path f = root_ / "bin" / name;
    write_text(f / "helper.json", helper_json(build, system));
    write_text(f / "ombrel.code.json", "{}");
    if (sig) write_text(f / "ombrel.code.json.sig", "sig");
    if (!marker.empty()) write_text(f / ".whole", marker);
    return f;
  }
  Choice pick_now(const std::optional<std::string>& shipped = kShipped) {
    // pick gets the installing of the shipped copy as a callback, and installs_ counts its calls,
    // so a test can tell whether the shipped copy was needed. The folder returned is not created
    // here; it is just a path to compare. A text in install_error_ makes the callback fail with
    // it.
    return pick(shared_, root_, shipped, [this]() -> base::Result<fs::path> {
      ++installs_;
      if (!install_error_.empty()) return base::fail(install_error_);
      return root_ / "bin" / "shipped";
    });
  }

  fs::path root_;
  base::ManualClock clock_;
  Shared shared_{clock_};
  int installs_ = 0;
  std::string install_error_;
};

TEST_F(PickTest, OnlyUsableCopiesAreListed) {
  // Count 2061 is the lowest taken: the otherwise equal copy with 2060 further down is left out.
  fs::path good = copy("server-00000000000000aa", "0.1.2061 (2026-12-01, aaaaaaa)");
  fs::path undated = copy("server-00000000000000ab", "v7 (abababa)");  // no count: listed
  // Each copy from here on has one thing wrong, such as a name with a leading dot, a missing or
  // foreign marker, another system or no signature. Most carry count 2070, so their build is not
  // the reason they are left out.
  copy(".server-00000000000000ac.123", "0.1.2070 (2026-12-01, aaaaaaa)");
  copy("server-00000000000000ad", "0.1.2070 (2026-12-01, aaaaaaa)", "linux-x64", true, "");
  copy("server-00000000000000ae", "0.1.2070 (2026-12-01, aaaaaaa)", "linux-x64", true,
       "ombrel 12\n");
  copy("server-00000000000000af", "0.1.2070 (2026-12-01, aaaaaaa)", "macos");
  copy("server-00000000000000b0", "0.1.2070 (2026-12-01, aaaaaaa)", "");
  copy("server-00000000000000b1", "0.1.2060 (2026-12-01, aaaaaaa)");
  copy("server-00000000000000b2", "0.1.2070 (2026-12-01, aaaaaaa)", "linux-x64", false);
  copy("shipped-1", "0.1.2070 (2026-12-01, aaaaaaa)");
  write_text(root_ / "bin" / "server-00000000000000b3" / ".whole",
             "server abc\n");  // no helper.json
  auto listed = copies(root_);
  std::vector<fs::path> folders;
  for (auto& c : listed) folders.push_back(c.folder);
  // Sorted so that the comparison does not depend on the order in which the folders are listed.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<fs::path>{good, undated}));
  EXPECT_TRUE(copies(root_ / "nothing").empty());
}

TEST_F(PickTest, WaitsForTheServersBuildForTwentySeconds) {
  EXPECT_EQ(pick_now(), Choice(follow::Wait{"Checking which helper your server runs…"}));
  // One millisecond short of the limit the answer is still to wait; the next millisecond brings
  // the shipped copy. The single install shows that neither waiting answer installed anything.
  clock_.advance(19s + 999ms);
  EXPECT_TRUE(std::holds_alternative<follow::Wait>(pick_now()));
  clock_.advance(1ms);
  EXPECT_EQ(pick_now(), Choice(follow::Run{root_ / "bin" / "shipped", std::nullopt}));
  EXPECT_EQ(installs_, 1);
}

TEST_F(PickTest, TheFollowedCopyRunsWhileWhole) {
  // Once the server's answer counts as read the twenty seconds no longer apply, so the clock can
  // stay where it is.
  mark_read(shared_);
  fs::path f = copy("server-00000000000000aa", "0.1.2070 (2026-12-08, abcdef1)");
  shared_.edit([&](Status& s) {
    s.expected = "0.1.2070 (2026-12-08, abcdef1)";
    s.copy = Copy{f, "0.1.2070 (2026-12-08, abcdef1)"};
  });
  EXPECT_EQ(pick_now(), Choice(follow::Run{f, std::nullopt}));
  EXPECT_EQ(installs_, 0);

  // Its marker gone: the shipped copy, held with the words for the shipped build.
  fs::remove(f / ".whole");
  // The status still expects the server's build but its copy is no longer whole, so the shipped
  // helper is chosen together with words that hold it.
  EXPECT_EQ(pick_now(),
            Choice(follow::Run{root_ / "bin" / "shipped",
                               "This app's helper " + kShipped +
                                   " is older than your server's, 0.1.2070 (2026-12-08, "
                                   "abcdef1). The app gets your server's first."}));
  // With a problem recorded the server's build is not on its way, so the shipped copy runs without
  // being held.
  shared_.edit([](Status& s) { s.problem = "It failed."; });
  EXPECT_EQ(pick_now(), Choice(follow::Run{root_ / "bin" / "shipped", std::nullopt}));
  install_error_ = "could not copy the helper into /x: no space";
  EXPECT_EQ(pick_now(), Choice(follow::Fail{"could not copy the helper into /x: no space"}));
}

TEST_F(PickTest, BeforeTheServerIsKnownTheNewestCopyNewerThanTheShippedOneRuns) {
  mark_read(shared_);
  // No build is expected yet, so a copy must be newer than the shipped one to be preferred. An
  // equal one and an older one both lose to it.
  copy("server-00000000000000a1", kShipped);                          // the shipped build itself
  copy("server-00000000000000a2", "0.1.2064 (2026-10-01, 2222222)");  // older
  EXPECT_EQ(pick_now(), Choice(follow::Run{root_ / "bin" / "shipped", std::nullopt}));

  fs::path newer = copy("server-00000000000000a3", "0.1.2066 (2026-12-01, 3333333)");
  // Its count is higher than that of the copy above (2067 against 2066), but it has no date and so
  // is not chosen.
  fs::path undated = copy("server-00000000000000a4", "0.1.2067 (4444444)");
  EXPECT_EQ(pick_now(), Choice(follow::Run{newer, std::nullopt}));
  // Without a shipped build every copy is a candidate; the newest date wins.
  fs::path oldest = copy("server-00000000000000a5", "0.1.2062 (2025-01-01, 5555555)");
  EXPECT_EQ(pick_now(std::nullopt), Choice(follow::Run{newer, std::nullopt}));
  (void)undated;
  (void)oldest;

  // Two of one date: the one listed later wins.
  fs::path twin = copy("server-00000000000000a6", "0.1.2068 (2026-12-01, 6666666)");
  // The test does not fix the listing order, so it works out the winner from the list itself: the
  // loop overwrites later at each match and ends with the last of the two.
  auto listed = copies(root_);
  fs::path later;
  for (auto& c : listed)
    if (c.folder == newer || c.folder == twin) later = c.folder;
  EXPECT_EQ(pick_now(), Choice(follow::Run{later, std::nullopt}));
}

}  // namespace
}  // namespace follow
