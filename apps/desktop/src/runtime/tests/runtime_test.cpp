// The run-time with real threads; timers and idle blocking threads on a
// clock the tests move by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "runtime/executor.h"
#include "runtime/runtime.h"

namespace {

using namespace std::chrono_literals;

// What the threads report, waited for without a time limit of its own: the
// test's time-out catches a run-time that never delivers.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(line));
    cv.notify_all();
  }
  void wait_for_count(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return lines.size() >= n; });
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mu);
    return lines;
  }
};

TEST(Runtime, TasksRunAtOnceOnEveryNamedWorker) {
  runtime::Runtime rt({.workers = 3});
  Seen seen;
  std::latch all_in(3);  // only passes when three tasks run at the same time
  for (int i = 0; i < 3; ++i)
    rt.spawn([&] {
      all_in.arrive_and_wait();
      seen.add(base::this_thread_name());
    });
  seen.wait_for_count(3);
  EXPECT_EQ(seen.copy(), std::vector<std::string>(3, "ombrel-runtime"));
}

TEST(Runtime, ATaskThatThrowsLeavesItsWorkerRunning) {
  runtime::Runtime rt({.workers = 1});
  Seen seen;
  rt.spawn([] { throw std::runtime_error("broken"); });
  rt.spawn([&] { seen.add("after"); });
  seen.wait_for_count(1);
  EXPECT_EQ(seen.copy(), std::vector<std::string>{"after"});
}

TEST(Runtime, TheDispatcherExecutorRunsTasksOnTheTaskPool) {
  runtime::Runtime rt({.workers = 2});
  runtime::CommandExecutor executor(rt);
  Seen seen;
  executor.spawn([&] { seen.add(base::this_thread_name()); });
  seen.wait_for_count(1);
  EXPECT_EQ(seen.copy(), std::vector<std::string>{"ombrel-runtime"});
}

TEST(BlockingPool, GrowsAThreadPerWaitingJobUpToItsCapAndIdleThreadsEnd) {
  base::ManualClock clock;
  runtime::Runtime rt({.workers = 1, .blocking_threads = 3, .blocking_keep_alive = 10s,
                       .clock = &clock});
  Seen seen;
  std::latch started(3);
  std::latch release(1);
  for (int i = 0; i < 4; ++i)
    rt.spawn_blocking([&, i] {
      if (i < 3) {
        started.count_down();
        release.wait();
      }
      seen.add(std::to_string(i) + " " + base::this_thread_name());
    });
  started.wait();  // three jobs wait at once, each on a thread of its own
  EXPECT_EQ(rt.blocking_threads(), 3u);
  EXPECT_TRUE(seen.copy().empty());  // the fourth waits for a free thread
  release.count_down();
  seen.wait_for_count(4);
  for (const auto& line : seen.copy()) EXPECT_TRUE(line.ends_with(" ombrel-blocking")) << line;
  // Idle threads last until the keep-alive has passed on the clock.
  while (clock.waiting().size() < 3) std::this_thread::yield();
  EXPECT_EQ(rt.blocking_threads(), 3u);
  clock.advance(10s);
  while (rt.blocking_threads() > 0) std::this_thread::yield();
  // A later job gets a new thread.
  auto answer = rt.blocking([] { return 42; });
  EXPECT_EQ(answer.get(), 42);
}

TEST(BlockingPool, AFutureCarriesTheResultOrWhatTheWorkThrew) {
  runtime::Runtime rt({.workers = 1});
  auto fine = rt.blocking([] { return std::string("done"); });
  auto broken = rt.blocking([]() -> int { throw std::runtime_error("no helper"); });
  auto nothing = rt.blocking([] {});
  EXPECT_EQ(fine.get(), "done");
  EXPECT_THROW(broken.get(), std::runtime_error);
  nothing.get();
}

TEST(Timers, RunInDeadlineOrderOnceTheClockReachesThemAndCancelledOnesNever) {
  base::ManualClock clock;
  runtime::Runtime rt({.workers = 1, .clock = &clock});
  Seen seen;
  auto later = rt.after(5s, [&] { seen.add("5s " + base::this_thread_name()); });
  auto sooner = rt.after(2s, [&] { seen.add("2s"); });
  auto dropped = rt.after(3s, [&] { seen.add("3s"); });
  EXPECT_TRUE(dropped.cancel());
  EXPECT_FALSE(dropped.cancel());
  clock.advance(4s);
  seen.wait_for_count(1);
  // The clock stands at 4 s: the 5 s timer cannot have run.
  EXPECT_EQ(seen.copy(), std::vector<std::string>{"2s"});
  clock.advance(1s);
  seen.wait_for_count(2);
  EXPECT_EQ(seen.copy(), (std::vector<std::string>{"2s", "5s ombrel-runtime"}));
  EXPECT_FALSE(sooner.cancel());  // it has run
  EXPECT_FALSE(later.cancel());
}

}  // namespace
