#include "runtime/blocking_pool.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/thread.h"

namespace runtime {

BlockingPool::BlockingPool(std::string thread_name, std::size_t max_threads,
                           std::chrono::nanoseconds keep_alive, const base::Clock& clock)
    : name_(std::move(thread_name)),
      max_(max_threads ? max_threads : 1),
      keep_alive_(keep_alive),
      clock_(clock) {}

BlockingPool::~BlockingPool() {
  std::deque<Job> dropped;
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  dropped.swap(state_->queue);
  state_->work.notify_all();
  state_->gone.wait(lock, [&] { return state_->threads == 0; });
  lock.unlock();
  // Dropped jobs go here, outside the lock: their destructors may answer calls.
}

void BlockingPool::spawn(Job job) {
  std::unique_lock lock(state_->mu);
  if (state_->stopping) return;
  state_->queue.push_back(std::move(job));
  if (state_->idle >= state_->queue.size() || state_->threads >= max_) {
    state_->work.notify_one();
    return;
  }
  ++state_->threads;
  lock.unlock();
  try {
    base::spawn_named(name_, [state = state_, keep_alive = keep_alive_, clock = &clock_] {
      serve(state, keep_alive, clock);
    }).detach();
  } catch (const std::system_error& e) {
    // No new thread: the job waits for one that is already there; with none
    // at all it cannot run and is dropped.
    std::fprintf(stderr, "runtime: a blocking thread could not start: %s\n", e.what());
    std::deque<Job> dropped;
    lock.lock();
    if (--state_->threads == 0) dropped.swap(state_->queue);
    state_->gone.notify_all();
    lock.unlock();
  }
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

void BlockingPool::serve(std::shared_ptr<State> state, std::chrono::nanoseconds keep_alive,
                         const base::Clock* clock) {
  std::unique_lock lock(state->mu);
  for (;;) {
    if (state->queue.empty() && !state->stopping) {
      ++state->idle;
      auto deadline = clock->monotonic() + keep_alive;
      bool expired = false;
      while (state->queue.empty() && !state->stopping && !expired)
        expired = clock->wait_until(lock, state->work, deadline);
      --state->idle;
    }
    if (state->queue.empty() || state->stopping) break;
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    run_guarded(job, "a blocking job");
    job = nullptr;  // what the job holds goes before the thread counts as idle
    lock.lock();
  }
  --state->threads;
  state->gone.notify_all();
}

}  // namespace runtime
