// Moving the running helper: when it is asked, restarted, left alone, and
// the notes that follow its state.
#include "follow/move.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "follow/words.h"
#include "recording_host.h"

namespace follow {
namespace {

using namespace std::chrono_literals;

// The fixture starts the helper on kOld and aims at kNew. Both the count (2065 to 2070) and the
// date rise, so the target is newer by either measure.
const std::string kOld = "0.1.2065 (2026-11-01, 1111111)";
const std::string kNew = "0.1.2070 (2026-12-08, abcdef1)";

// Sets up the case where a move is due: a running helper on kOld, and a status that expects kNew
// and already has its copy. Each test then changes the one condition it is about, so a restart
// that does not happen can be put down to that condition.
class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zeros leave the helper idle and below the level at which it can be asked. A test that
    // wants a question raises talk, and one that wants busy cards raises working.
    keeper_->report = {"running", kOld, false, false, 0, 0, std::nullopt};
    set_shipped(shared_, kOld, std::nullopt);
    shared_.edit([](Status& s) {
      s.expected = kNew;
      s.copy = Copy{"/bin/server-1", kNew};
    });
  }
  // Runs the move and waits for a question it started to end.
  void move() {
    // The question can end after move_if_safe returns, so the loop yields until asking is cleared.
    // Without it the checks that follow would race with the answer.
    move_if_safe(shared_, host_, keeper_);
    while (shared_.asking) std::this_thread::yield();
  }
  // The order of these members matters: shared_ is built on clock_, and host_ keeps references to
  // both, so they must be constructed before it and destroyed after it.
  base::ManualClock clock_;
  Shared shared_{clock_};
  testing::RecordingHost host_{shared_, clock_};
  std::shared_ptr<testing::FakeKeeper> keeper_ = std::make_shared<testing::FakeKeeper>();
};

TEST_F(MoveTest, AHelperThatCanBeAskedIsAsked) {
  keeper_->report.talk = 3;
  keeper_->report.working = 2;
  keeper_->answer = nlohmann::json{{"ready", false}, {"waits", {"the build", "a card"}}};
  move();
  EXPECT_EQ(keeper_->asked, 1);
  EXPECT_EQ(keeper_->restarts, 0);
  EXPECT_EQ(shared_.copy().waits,
            "Waiting for the build and a card to finish, so nothing is cut off.");

  // Readiness needs the JSON boolean: the string "yes" does not count as true, so nothing
  // restarts. The number 1 in the list is skipped because it is not text, which leaves "a card"
  // alone in the sentence.
  keeper_->answer = nlohmann::json{{"ready", "yes"}, {"waits", {1, "a card"}}};
  move();
  EXPECT_EQ(keeper_->restarts, 0);
  EXPECT_EQ(shared_.copy().waits, "Waiting for a card to finish, so nothing is cut off.");

  keeper_->answer.reset();  // no answer in time: the words go
  move();
  EXPECT_EQ(shared_.copy().waits, std::nullopt);

  keeper_->answer = nlohmann::json{{"ready", true}};
  move();
  EXPECT_EQ(keeper_->restarts, 1);
  // The restart records the target build in switching, and that record later holds off a second
  // restart.
  EXPECT_EQ(shared_.copy().switching->first, kNew);
  EXPECT_EQ(host_.logs.back(), "follow: restarting the helper (" + kOld + " → " + kNew + ")");
}

TEST_F(MoveTest, AHelperBelowTheAskingLevelWaitsForIdleCards) {
  // With talk left at 0 the helper is not asked, and its count of working cards decides. One busy
  // card blocks the restart.
  keeper_->report.working = 1;
  shared_.edit([](Status& s) { s.waits = "Waiting."; });
  move();
  EXPECT_EQ(keeper_->restarts, 0);
  EXPECT_EQ(shared_.copy().waits, "Waiting.");  // untouched

  // The fake keeper's restart only counts, so the report still says kOld afterwards and a move
  // still looks due. What stops the second call is the time since the first restart, and at
  // exactly 60 seconds the guard is over.
  keeper_->report.working = 0;
  move();
  EXPECT_EQ(keeper_->restarts, 1);
  move();  // within the guard: not again
  EXPECT_EQ(keeper_->restarts, 1);
  clock_.advance(60s);
  move();
  EXPECT_EQ(keeper_->restarts, 2);
}

TEST_F(MoveTest, AHelperOlderThanTheServerIsRestartedEvenWhileWorking) {
  // Being older than the server outranks the other two conditions: three busy cards do not delay
  // the restart, and a talk level of 5 does not lead to a question.
  keeper_->report.older_than_server = true;
  keeper_->report.working = 3;
  keeper_->report.talk = 5;
  move();
  EXPECT_EQ(keeper_->asked, 0);
  EXPECT_EQ(keeper_->restarts, 1);
}

TEST_F(MoveTest, AtTheTargetOnlyAHeldHelperWithOtherWordsIsRestarted) {
  // The helper already runs the target, so there is nothing to wait for: the old waiting words are
  // cleared and no restart follows.
  keeper_->report.build = kNew;
  shared_.edit([](Status& s) { s.waits = "Waiting."; });
  move();
  EXPECT_EQ(shared_.copy().waits, std::nullopt);
  EXPECT_EQ(keeper_->restarts, 0);

  // Held at the shipped build while the server's is being got.
  shared_.edit([](Status& s) {
    s.copy.reset();
    s.getting = true;
  });
  keeper_->report = {"held", kOld, false, false, 0, 0, std::nullopt};
  // These are the words a held helper should carry in this state. The two moves below differ in
  // the report's detail alone, so matching words leave the helper be and differing words restart
  // it.
  auto wanted = hold_words(kOld, kNew, false, true);
  keeper_->report.detail = wanted;
  move();
  EXPECT_EQ(keeper_->restarts, 0);
  keeper_->report.detail = "older words";
  move();
  EXPECT_EQ(keeper_->restarts, 1);
}

TEST_F(MoveTest, NothingWithAFrontDoorOrWithoutAKeeper) {
  // The fixture's state would otherwise lead to a restart, so the zero at the end shows that a
  // front door and a missing keeper each prevent it.
  host_.front = true;
  move();
  host_.front = false;
  move_if_safe(shared_, host_, nullptr);
  EXPECT_EQ(keeper_->restarts, 0);
}

TEST_F(MoveTest, ASecondReportDuringAQuestionAsksNothingMore) {
  keeper_->report.talk = 3;
  shared_.asking = true;  // a question is under way
  // Called directly and not through move(), which would spin for ever because nothing here clears
  // the flag set by hand.
  move_if_safe(shared_, host_, keeper_);
  EXPECT_EQ(keeper_->asked, 0);
  shared_.asking = false;
}

TEST_F(MoveTest, ThePersonsMove) {
  // A lambda, so that each call sees the status, report and time of that moment. A view kept from
  // before the first move would not show that a move has begun.
  auto view = [&] { return make_view(shared_.copy(), keeper_->report, "app", clock_.monotonic()); };
  ASSERT_TRUE(move_now(shared_, host_, keeper_, view()));
  EXPECT_EQ(keeper_->restarts, 1);
  EXPECT_EQ(host_.published.size(), 1u);
  EXPECT_EQ(host_.logs.back(),
            "follow: the person moves the helper now (" + kOld + " → " + kNew + ")");
  // The first call left its switching record and the clock has not moved, so the second is refused
  // as already under way.
  EXPECT_EQ(move_now(shared_, host_, keeper_, view()).error(),
            "The helper is already moving to " + kNew + ".");
  // Past the 60 second guard the refusal has another cause: the helper's build now equals the
  // target.
  keeper_->report.build = kNew;
  clock_.advance(61s);
  EXPECT_EQ(
      move_now(shared_, host_, keeper_, view()).error(),
      "This computer's helper already runs your server's build, or that build is not here yet.");
  // Back on kOld, a move would be possible again, so the missing keeper is what gets it refused.
  keeper_->report.build = kOld;
  EXPECT_EQ(move_now(shared_, host_, nullptr, view()).error(),
            "This computer's helper is not running.");
}

TEST_F(MoveTest, NotesFollowTheHelpersState) {
  // A move to kNew is under way, and a report of that very build ends it: switching is cleared,
  // the note is made and the change is published once.
  shared_.edit([](Status& s) { s.switching = std::pair(kNew, Instant{}); });
  keeper_->report.build = kNew;
  helper_changed(shared_, host_, keeper_, keeper_->report);
  Status s = shared_.copy();
  EXPECT_EQ(s.switching, std::nullopt);
  EXPECT_EQ(s.note, moved_words(kNew, kOld));
  EXPECT_EQ(host_.published.size(), 1u);
  helper_changed(shared_, host_, keeper_, keeper_->report);  // the same build again
  EXPECT_EQ(shared_.copy().note, s.note);
  EXPECT_EQ(host_.published.size(), 1u);

  // Advice becomes a note, is withdrawn when it ends, and once seen is not made again.
  clear_note(shared_);
  // A changed copy, so that keeper_->report stays without the flag and can serve below as the
  // report that withdraws the advice.
  HelperReport older = keeper_->report;
  older.older_than_server = true;
  helper_changed(shared_, host_, keeper_, older);
  auto a = advice(true, false, kNew, std::nullopt);
  EXPECT_EQ(shared_.copy().note, a);
  helper_changed(shared_, host_, keeper_, keeper_->report);
  EXPECT_EQ(shared_.copy().note, std::nullopt);
  // The advice comes back after its withdrawal, but once clear_note has marked it as seen, the
  // same report makes no new note.
  helper_changed(shared_, host_, keeper_, older);
  clear_note(shared_);
  helper_changed(shared_, host_, keeper_, older);
  EXPECT_EQ(shared_.copy().note, std::nullopt);
}

TEST_F(MoveTest, TheAppNewerNoteForAnOlderServerBuild) {
  // The count is below the shipped one (2062 against 2065) while the date is later, so the "app is
  // newer" wording cannot come from comparing dates.
  const std::string lower = "0.1.2062 (2026-12-01, 2222222)";
  shared_.edit([&](Status& s) {
    s.expected = lower;
    s.copy = Copy{"/bin/server-2", lower};
    s.switching = std::pair(lower, Instant{});
  });
  keeper_->report.build = lower;
  helper_changed(shared_, host_, keeper_, keeper_->report);
  EXPECT_EQ(shared_.copy().note, moved_words(lower, kOld));
  EXPECT_TRUE(shared_.copy().note->starts_with("This app is newer than your server"));
}

TEST(SwitchWaitsTest, Lists) {
  EXPECT_EQ(switch_waits({{"waits", {"a", "b", "c"}}}),
            "Waiting for a, b and c to finish, so nothing is cut off.");
  EXPECT_EQ(switch_waits({{"waits", {"a"}}}), "Waiting for a to finish, so nothing is cut off.");
  // A list without any text, a bare string in place of a list and a missing key all give no
  // sentence, so a malformed answer never shows half a message.
  EXPECT_EQ(switch_waits({{"waits", {1, 2}}}), std::nullopt);
  EXPECT_EQ(switch_waits({{"waits", "a"}}), std::nullopt);
  EXPECT_EQ(switch_waits({{"ready", true}}), std::nullopt);
}

}  // namespace
}  // namespace follow
