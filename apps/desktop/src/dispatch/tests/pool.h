#pragma once
// A run-time of real worker threads for the dispatcher's tests, and a counter
// of answers that arrive on any thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/dispatcher.h"

namespace dispatch_test {

// Counts answers across threads until `until` have come. Shared, so that an
// answering thread may still hold it after the waiter has gone.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  void add() {
    std::lock_guard lock(mu);
    ++n;
    cv.notify_all();
  }
  void wait(int until) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return n >= until; });
  }
};

// A run-time of worker threads that runs every task it is given.
class Pool : public desktop_main::Executor {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Pool() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
  }
  void spawn(std::move_only_function<void()> task) override {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::move_only_function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;  // last: joined before the queue goes
};

}  // namespace dispatch_test
