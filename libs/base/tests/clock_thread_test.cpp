/*
 * Checks a clock that is moved by hand and threads that carry names. The clock tests change time
 * with `advance` and `set_wall`, then look at the readings, the registered sleepers and a
 * condition-variable wait. The thread test compares the full name kept in the process with the
 * shorter one the OS holds.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/thread.h"

using namespace std::chrono_literals;

namespace {

TEST(ManualClock, MovesOnlyWhenAdvanced) {
  base::ManualClock clock(base::Clock::Wall(std::chrono::seconds(1000)));
  auto t0 = clock.monotonic();
  EXPECT_EQ(clock.monotonic(), t0);
  clock.advance(250ms);
  EXPECT_EQ(clock.monotonic() - t0, 250ms);
  EXPECT_EQ(clock.unix_seconds(), 1000u);
  clock.advance(1s);
  EXPECT_EQ(clock.unix_seconds(), 1001u);
  clock.set_wall(base::Clock::Wall(std::chrono::seconds(-5)));
  EXPECT_EQ(clock.unix_seconds(), 0u);  // before the epoch counts as 0
}

TEST(ManualClock, SleepersWakeOnlyWhenTheClockReachesTheirDeadline) {
  base::ManualClock clock;
  auto deadline = clock.monotonic() + 5s;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(5s);
    woke = true;
  });
  while (clock.waiting().empty()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(clock.waiting(), std::vector<base::Clock::Monotonic>{deadline});
  clock.advance(4999ms);
  // The clock now stands 1ms short of the deadline; this real pause gives a sleeper that woke too
  // early time to set the flag.
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(clock.waiting().empty());

  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  // The result tells whether the deadline was reached: false for one a second ahead, though
  // nothing advances the clock here, and true for one equal to the present reading.
  EXPECT_FALSE(clock.wait_until(lock, cv, clock.monotonic() + 1s));
  EXPECT_TRUE(clock.wait_until(lock, cv, clock.monotonic()));
}

TEST(NamedThreads, KeepFullNameWhileTheOsGetsFifteenBytes) {
  std::string full = "vsl-pane-reader-42", os_name, seen;
  std::thread t = base::spawn_named(full, [&] {
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os_name = buf;
    seen = base::this_thread_name();
    auto live = base::live_thread_names();
    EXPECT_NE(std::find(live.begin(), live.end(), full), live.end());
  });
  t.join();
  // The full name has 18 bytes; Linux keeps 15 and a terminating NUL, which cuts off "-42".
  EXPECT_EQ(os_name, "vsl-pane-reader");
  EXPECT_EQ(seen, full);
  auto live = base::live_thread_names();
  EXPECT_EQ(std::find(live.begin(), live.end(), full), live.end());  // gone with the thread
  EXPECT_EQ(base::os_thread_name("voice-dictation-é"), "voice-dictation");
  EXPECT_EQ(base::os_thread_name("abcdefghijklmné"), "abcdefghijklmn");  // é would end at byte 16
}

}  // namespace
