/*
 * Gives tasks, blocking jobs and timers one front. Tasks are posted to an Asio context that the
 * workers run, blocking jobs pass straight to their own pool, and a timer's task comes back
 * through `spawn`, so it runs on a worker and not on the timer thread. Teardown goes in that order
 * too: timers, workers, then the blocking pool.
 */
#include "runtime/runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "runtime/blocking_pool.h"
#include "runtime/timers.h"

namespace runtime {

void run_guarded(Job& job, const char* where) {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "runtime: %s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "runtime: %s failed\n", where);
  }
}

// The task pool: named worker threads running one Asio context.
struct Runtime::Tasks {
  asio::io_context context;
  // Counts as outstanding work: without it `run` would return at once on an empty context and the
  // workers would end before the first task.
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
  std::vector<std::thread> threads;
};

// False too for a default-made handle or once the run-time is gone, as the weak pointer then locks
// to null.
bool Timer::cancel() {
  auto timers = timers_.lock();
  return timers && timers->cancel(id_);
}

Runtime::Runtime(Options options)
    : clock_(options.clock ? options.clock : &base::SystemClock::instance()),
      workers_(options.workers ? options.workers
                               : std::max<std::size_t>(2, std::thread::hardware_concurrency())),
      tasks_(std::make_unique<Tasks>()),
      blocking_(std::make_unique<BlockingPool>(kBlockingName, options.blocking_threads,
                                               options.blocking_keep_alive, *clock_)) {
  for (std::size_t i = 0; i < workers_; ++i)
    tasks_->threads.push_back(base::spawn_named(kWorkerName, [tasks = tasks_.get()] {
      // A task's own failure is caught where it runs, so `run` only
      // returns once the pool stops.
      tasks->context.run();
    }));
  timers_ = std::make_shared<Timers>(*clock_, [this](Job task) { spawn(std::move(task)); });
}

Runtime::~Runtime() {
  timers_.reset();  // no timer hands in a task any more
  tasks_->guard.reset();
  // Workers return after the task in hand. Releasing the guard alone would let them drain the
  // whole queue first.
  tasks_->context.stop();
  for (auto& t : tasks_->threads) t.join();
  // Only after the joins, since a task still running may call `spawn_blocking`.
  blocking_.reset();
  // Tasks that never began are destroyed with the context.
}

Runtime& Runtime::shared() {
  static auto* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(Job task) {
  asio::post(tasks_->context, [task = std::move(task)]() mutable { run_guarded(task, "a task"); });
}

void Runtime::spawn_blocking(Job job) {
  blocking_->spawn(std::move(job));
}

Timer Runtime::after(std::chrono::nanoseconds delay, Job task) {
  // A zero or negative delay is a deadline already reached, so the task goes out on the timer
  // thread's next pass.
  auto id = timers_->add(clock_->monotonic() + delay, std::move(task));
  return Timer(timers_, id);
}

std::size_t Runtime::blocking_threads() const {
  return blocking_->threads();
}

}  // namespace runtime
