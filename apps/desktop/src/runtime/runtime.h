#pragma once
// The app's async run-time. Async page commands run as tasks on its task
// pool, a fixed set of worker threads; work that waits (helper requests,
// dialogs, unpacking, child programs) goes to its blocking pool, which grows
// a thread for each job that finds no idle one, up to a cap, and lets idle
// threads go after a while; timers run a task once the clock reaches their
// deadline. Time comes from a `base::Clock`, so tests move it by hand.
//
// Every call may come from any thread and never blocks its caller. A task
// that throws is logged on standard error; its worker goes on.
//
// Tier: foundation — uses only other foundation modules.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "base/clock.h"

namespace runtime {

using Job = std::move_only_function<void()>;

class BlockingPool;
class Timers;

// A timer's handle; dropping it leaves the timer running.
class Timer {
 public:
  Timer() = default;
  // Stops the timer unless its task has begun. True when it was stopped.
  bool cancel();

 private:
  friend class Runtime;
  Timer(std::weak_ptr<Timers> timers, std::uint64_t id) : timers_(std::move(timers)), id_(id) {}
  std::weak_ptr<Timers> timers_;
  std::uint64_t id_ = 0;
};

struct Options {
  std::size_t workers = 0;  // 0: one per core, at least 2
  std::size_t blocking_threads = 64;
  std::chrono::nanoseconds blocking_keep_alive = std::chrono::seconds(10);
  const base::Clock* clock = nullptr;  // the system clock when none
};

// The threads' names; the system's thread list shows them cut to 15 bytes.
inline constexpr const char* kWorkerName = "ombrel-runtime";
inline constexpr const char* kBlockingName = "ombrel-blocking";
inline constexpr const char* kTimerName = "ombrel-timers";

class Runtime {
 public:
  explicit Runtime(Options options = {});
  // Stops taking work, drops what has not begun and waits for what runs.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process's run-time, made on first use and never torn down: the
  // process ends without static destructors.
  static Runtime& shared();

  // A task on the task pool.
  void spawn(Job task);
  // A job on the blocking pool.
  void spawn_blocking(Job job);
  // `work` on the blocking pool; the future carries its result (or what it threw).
  template <class F>
  auto blocking(F work) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    std::promise<R> promise;
    auto future = promise.get_future();
    spawn_blocking([work = std::move(work), promise = std::move(promise)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          promise.set_value();
        } else {
          promise.set_value(work());
        }
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return future;
  }
  // `task` on the task pool once `delay` has passed on the run-time's clock.
  Timer after(std::chrono::nanoseconds delay, Job task);

  const base::Clock& clock() const { return *clock_; }
  std::size_t workers() const { return workers_; }
  // Threads of the blocking pool alive now (busy or idle).
  std::size_t blocking_threads() const;

 private:
  struct Tasks;
  const base::Clock* clock_;
  std::size_t workers_;
  std::unique_ptr<Tasks> tasks_;
  std::unique_ptr<BlockingPool> blocking_;
  std::shared_ptr<Timers> timers_;
};

// Runs `job`, logging on standard error what it throws instead of ending its thread.
void run_guarded(Job& job, const char* where);

}  // namespace runtime
