/*
 * Drives the real run loop, main queue, timer and source by hand, turn by turn, and checks orders
 * and counts. Each test calls Application::shared() before it uses the loop. Turns that do not
 * block serve where the outcome is already due; the tests with a second thread repeat blocking
 * turns until its work has run.
 */
#include "platform/appkit/run_loop.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <thread>
#include <vector>

#include "platform/appkit/application.h"
#include "platform/appkit/main_queue.h"

namespace {

TEST(RunLoop, ObserversFrameEveryTurnInOrderTiesAsAdded) {
  appkit::Application::shared();
  std::vector<std::string> seen;
  bool on = true;
  appkit::add_observer(appkit::kBeforeWaiting, 10, [&](appkit::Activity) {
    if (on) seen.push_back("before-late");
  });
  appkit::add_observer(appkit::kBeforeWaiting | appkit::kAfterWaiting, -10,
                       [&](appkit::Activity a) {
                         if (on)
                           seen.push_back(a == appkit::kAfterWaiting ? "after" : "before-early");
                       });
  // The same order as the first: it runs after it.
  appkit::add_observer(appkit::kBeforeWaiting, 10, [&](appkit::Activity) {
    if (on) seen.push_back("before-tied");
  });
  // Queued before the turn yet expected last: sources are dispatched after the after-waiting
  // observers.
  appkit::main_queue::async([&] { seen.push_back("work"); });
  appkit::run_once(false);
  on = false;
  EXPECT_EQ(seen, (std::vector<std::string>{"before-early", "before-late", "before-tied", "after",
                                            "work"}));
}

TEST(MainQueue, AsyncWaitsForTheLoopAndSyncFromAnotherThreadWaits) {
  appkit::Application::shared();
  std::vector<int> order;
  // No turn runs before the sync below, so 1 is still queued when 0 is added; the thread's 2
  // queues up behind 1.
  appkit::main_queue::async([&] { order.push_back(1); });
  appkit::main_queue::sync([&] { order.push_back(0); });  // on the main thread: at once
  EXPECT_EQ(order, (std::vector<int>{0}));
  std::thread t([&] { appkit::main_queue::sync([&] { order.push_back(2); }); });
  while (order.size() < 3) appkit::run_once(true);
  t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(RunLoopTimer, FiresWhenDueAndKeepsFiringWhileInThePast) {
  appkit::Application::shared();
  appkit::RunLoopTimer timer;
  appkit::run_once(false);
  EXPECT_EQ(timer.fired(), 0u);
  timer.set_next_fire_date(-DBL_MAX);
  appkit::run_once(false);
  appkit::run_once(false);
  // Two turns, two fires: dispatch leaves the ready time in the past, so the timer needs no new
  // date in between.
  EXPECT_EQ(timer.fired(), 2u);
  timer.set_next_fire_date(DBL_MAX);
  appkit::run_once(false);
  EXPECT_EQ(timer.fired(), 2u);
}

TEST(RunLoopSource, SignalFromAnotherThreadWakesABlockedTurn) {
  appkit::Application::shared();
  int performed = 0;
  appkit::RunLoopSource source([&] { performed++; });
  // The signal may come before or during a blocking turn. The flag stays set until dispatch and
  // the wake-up ends the wait, so neither order hangs.
  std::thread t([&] { source.signal(); });
  while (performed == 0) appkit::run_once(true);
  t.join();
  EXPECT_EQ(performed, 1);
}

}  // namespace
