#pragma once
// The run-time's blocking pool: each job that finds no idle thread gets a new
// one, up to `max_threads`; beyond that, jobs wait their turn in order. A
// thread idle for `keep_alive` on the clock ends.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "runtime/runtime.h"

namespace runtime {

class BlockingPool {
 public:
  BlockingPool(std::string thread_name, std::size_t max_threads,
               std::chrono::nanoseconds keep_alive, const base::Clock& clock);
  // Drops the jobs that have not begun and waits for the running ones.
  ~BlockingPool();

  void spawn(Job job);
  std::size_t threads() const;

 private:
  // Shared with the threads, which are not joined one by one.
  struct State {
    std::mutex mu;
    std::condition_variable work;  // a job arrived, or the pool stops
    std::condition_variable gone;  // a thread ended
    std::deque<Job> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void serve(std::shared_ptr<State> state, std::chrono::nanoseconds keep_alive,
                    const base::Clock* clock);

  std::string name_;
  std::size_t max_;
  std::chrono::nanoseconds keep_alive_;
  const base::Clock& clock_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace runtime
