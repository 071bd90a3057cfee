// The decision on a ready update and the install run, against a host that
// records each step, with install jobs of the test's own.
#include "update/decide.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "recording_host.h"
#include "update/window.h"

namespace update {
namespace {

using namespace update::testing;
using Steps = std::vector<std::string>;

// Runs the decision and the install without a server or an archive: `make_ready` places a made-up
// update in the shared state, and the host records what is done to it. The order of the recorded
// steps is the main thing tested, so the job writes its own steps into the same list.
class DecideTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_state(); }
  void TearDown() override {
    // Jobs reach the fixture through `this`, so any still running have to end before it is torn
    // down.
    host_->settle();
    reset_state();
  }
  // A pending update whose job records its run and answers `outcome`; its
  // putting back and settling record theirs.
  Pending job(const std::string& version, base::Status outcome = {}) {
    return Pending{version,
                   [this, outcome] {
                     host_->step("the job");
                     return outcome;
                   },
                   [this] {
                     host_->step("put back");
                     return base::Status{};
                   },
                   [this] { host_->step("settle"); }};
  }
  // Sets the status and the pending slot with both locks held, so no one sees a ready version
  // without its job. The status lock is taken first; taking the two in the opposite order
  // elsewhere could deadlock.
  void make_ready(const std::string& version, base::Status outcome = {}, bool later = false) {
    std::lock_guard lock(STATUS().lock);
    STATUS().status.ready = version;
    STATUS().status.later = later;
    std::lock_guard pending(PENDING().lock);
    PENDING().pending = job(version, outcome);
  }
  Status status() {
    std::lock_guard lock(STATUS().lock);
    return STATUS().status;
  }
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
};

// What an install records up to and including its job, whether that job then works or fails. The
// helper is stopped before the job runs, and the clearing of the later version is recorded even in
// tests that never set one.
const Steps kBringDown = {"close terminals: Ombrel is updating", "let kept go: Ombrel is updating",
                          "save frames", "stop helper", "clear laterVersion", "the job"};

Steps then(Steps first, const Steps& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST_F(DecideTest, TheInstallBringsWorkDownInOrderAndRestarts) {
  make_ready("0.1.30");
  host_->later = "0.1.30";
  ASSERT_TRUE(install_now(host_));
  // Read before the host settles: the status must name the restart as soon as `install_now`
  // returns.
  EXPECT_EQ(status().restarting, "0.1.30");
  host_->settle();
  // "settle" follows the restart, since the kept installation is the only way back until the new
  // program has run.
  EXPECT_EQ(host_->taken_steps(),
            then(kBringDown, {"restart as 0.1.30", "settle", "shut dictation down"}));
  EXPECT_FALSE(host_->later);
  EXPECT_TRUE(host_->logged("update: installing 0.1.30"));
}

TEST_F(DecideTest, AnInstallWhileQuittingDoesNotRestartAndTheNewVersionStays) {
  Pending pending = job("0.1.31");
  // The quit begins in the middle of the job, after the point where an earlier check for it could
  // have stopped the install.
  pending.install = [&] {
    host_->step("the job");
    host_->quitting_ = true;
    return base::Status{};
  };
  put_in(host_, std::move(pending));
  // No restart, as the app is leaving anyway, yet "settle" still runs: the swap succeeded and the
  // new version is there for the next start. `put_in` has finished all this when it returns, so no
  // wait is needed.
  EXPECT_EQ(host_->taken_steps(), then(kBringDown, {"settle"}));
}

TEST_F(DecideTest, ANewProgramThatDoesNotStartPutsTheOldInstallationBackAndTheAppGoesOn) {
  make_ready("0.1.30");
  host_->start_fails = "it ended at once with status 3";
  ASSERT_TRUE(install_now(host_));
  host_->settle();
  // Here the job succeeded, so "put back" has to come before the helper starts again; otherwise
  // the helper would start beside the new version's files.
  EXPECT_EQ(host_->taken_steps(),
            then(kBringDown, {"restart as 0.1.30", "put back", "start helper", "bring kept back",
                              "show screens"}));
  EXPECT_FALSE(host_->quitting());
  const std::string why =
      "Ombrel 0.1.30 did not run (it ended at once with status 3), so the app stays on 0.1.28.";
  EXPECT_TRUE(host_->logged("update: " + why));
  Status s = status();
  EXPECT_FALSE(s.ready || s.restarting);
  // A program that does not start counts as a failed install like any other: one failure, so 5
  // minutes.
  EXPECT_EQ(s.failed, (Failed{"0.1.30", "The installer said: " + why, 5}));
  ASSERT_EQ(host_->problems.size(), 1u);
  EXPECT_EQ(host_->problems[0], "The app could not install Ombrel 0.1.30: " + why);
}

TEST_F(DecideTest, TwoInstallsStartOne) {
  make_ready("0.1.30");
  ASSERT_TRUE(install_now(host_));
  // The second call also answers success, because the install it asks for is already under way.
  ASSERT_TRUE(install_now(host_));
  host_->settle();
  auto steps = host_->taken_steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "the job"), 1);
  // With nothing pending: the error, and the words shown.
  reset_state();
  // A new host starts with empty records, so nothing from the two calls above mixes with the case
  // of nothing pending.
  host_ = std::make_shared<RecordingHost>();
  auto none = install_now(host_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No new Ombrel is ready yet.");
  EXPECT_EQ(status().error, "The downloaded update is no longer here. Try again fetches it again.");
}

TEST_F(DecideTest, AFailedInstallRecordsItAndBringsTheHelperBack) {
  make_ready("0.1.30", base::fail("the disk is full"));
  ASSERT_TRUE(install_now(host_));
  host_->settle();
  // Unlike a program that does not start, a job that fails has swapped nothing in, so there is no
  // "put back".
  EXPECT_EQ(host_->taken_steps(), then(kBringDown, {"start helper", "bring kept back", "show screens"}));
  Status s = status();
  EXPECT_FALSE(s.ready || s.restarting || s.downloading);
  EXPECT_EQ(s.failures, 1u);
  EXPECT_EQ(s.failed, (Failed{"0.1.30", "The installer said: the disk is full", 5}));
  EXPECT_EQ(s.error, "the disk is full");
  ASSERT_EQ(host_->problems.size(), 1u);
  EXPECT_EQ(host_->problems[0], "The app could not install Ombrel 0.1.30: the disk is full");
  ASSERT_EQ(host_->screens.size(), 1u);
  EXPECT_EQ(host_->screens[0],
            (UpdateScreen{"0.1.30", "0.1.28",
                          "Ombrel 0.1.30 could not be installed. The installer said: the disk is "
                          "full The app will try again by itself in about 5 minutes.",
                          true, false}));
  // A second failure leaves the main window as it is, unless it shows the update screen.
  host_->screen.reset();
  // The job is consumed by the first run, so a new one is needed; the failure count stays, which
  // makes this the second failure and the wait 15 minutes.
  make_ready("0.1.30", base::fail("again"));
  ASSERT_TRUE(install_now(host_));
  host_->settle();
  EXPECT_EQ(host_->screens.size(), 1u);
  EXPECT_EQ(status().failed->retry_in_minutes, 15u);
}

// Each case fixes one rule or which of two wins. An open window beats an idle helper, which would
// otherwise install at once, and an idle helper is named as the reason before an old one. With
// cards working, the app asks on its own screen unless the server's page is shown.
TEST_F(DecideTest, TheDecision) {
  struct Case {
    const char* name;
    HelperFacts helper;
    bool later, window_asks, server_page;
    std::string log;
    bool installs, asks_on_screen;
  } cases[] = {
      {"no card working, helper also older", {"running", 0, true}, false, false, false,
       "update: installing 0.1.30 by itself (no card is working)", true, false},
      {"helper older", {"running", 2, true}, false, false, false,
       "update: installing 0.1.30 by itself (the helper is older than the server)", true, false},
      {"the window asks", {"running", 0, false}, false, true, false,
       "update: 0.1.30 is ready; the update window asks", false, false},
      {"later", {"running", 2, false}, true, false, false,
       "update: 0.1.30 waits for tonight (the person chose later)", false, false},
      {"cards working", {"running", 2, false}, false, false, false,
       "update: 0.1.30 is ready; asking first (2 cards working)", false, true},
      {"cards working, the server's page", {"running", 2, false}, false, false, true,
       "update: 0.1.30 is ready; asking first (2 cards working)", false, false},
  };
  for (const auto& c : cases) {
    reset_state();
    host_ = std::make_shared<RecordingHost>();
    make_ready("0.1.30", {}, c.later);
    {
      std::lock_guard lock(STATUS().lock);
      // The window asks only for a version it was checking, so both the open window and the
      // version are set.
      STATUS().status.window_open = c.window_asks;
      if (c.window_asks) STATUS().status.check_version = "0.1.30";
    }
    host_->helper_facts = c.helper;
    host_->server_page = c.server_page;
    decide(host_);
    host_->settle();
    EXPECT_TRUE(host_->logged(c.log)) << c.name;
    auto steps = host_->taken_steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "the job"), c.installs ? 1 : 0) << c.name;
    EXPECT_EQ(host_->screens.size(), c.asks_on_screen ? 1u : 0u) << c.name;
    if (c.asks_on_screen) {
      EXPECT_EQ(host_->screens[0],
                (UpdateScreen{"0.1.30", "0.1.28",
                              "Your server moved to 0.1.30. The app will restart to match it. "
                              "Cards that are working carry on.",
                              false, false}))
          << c.name;
    }
  }
}

TEST_F(DecideTest, LaterInstallsAtQuitOrWhenTheHelperIsIdle) {
  make_ready("0.1.30", {}, true);
  stop_everything(host_);
  // The helper is stopped twice: once so the job can replace the program, and once more by the
  // ordinary shutdown that follows.
  EXPECT_EQ(host_->taken_steps(),
            (Steps{"stop helper", "the job", "settle", "stop helper", "stop others",
                   "shut dictation down"}));
  EXPECT_TRUE(host_->logged("update: installing 0.1.30 at quit"));

  // Without later, the quit installs nothing.
  make_ready("0.1.31");
  stop_everything(host_);
  // Only the steps of this second quit are listed, since reading the steps above also emptied the
  // record.
  EXPECT_EQ(host_->taken_steps(), (Steps{"stop helper", "stop others", "shut dictation down"}));

  // Later waits for a helper that is running with no card working; one that is still starting does
  // not count as idle. A helper older than the server installs even with three cards working and
  // no later chosen.
  struct Case {
    HelperFacts helper;
    bool later, installs;
  } cases[] = {
      {{"running", 0, false}, true, true},  {{"running", 1, false}, true, false},
      {{"starting", 0, false}, true, false}, {{"running", 0, false}, false, false},
      {{"running", 3, true}, false, true},
  };
  for (const auto& c : cases) {
    reset_state();
    host_ = std::make_shared<RecordingHost>();
    make_ready("0.1.30", {}, c.later);
    helper_changed(host_, c.helper);
    host_->settle();
    auto steps = host_->taken_steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "the job"), c.installs ? 1 : 0)
        << c.helper.state << " " << c.helper.working << " later " << c.later;
  }
}

TEST_F(DecideTest, TheTrayItemInstallsAReadyUpdate) {
  make_ready("0.1.30");
  EXPECT_EQ(menu_words(), "Restart for Ombrel 0.1.30");
  menu_pressed(host_);
  EXPECT_TRUE(host_->logged("update: the person chose Restart for the new Ombrel in the tray"));
  // Checked before the host settles: the words change at the press, and `restarting` wins over a
  // version that is ready.
  EXPECT_EQ(menu_words(), "Restarting for Ombrel 0.1.30\u2026");
  host_->settle();
  auto steps = host_->taken_steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "the job"), 1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "open window"), 1);
}

}  // namespace
}  // namespace update
