#pragma once
// The run-time's timers: one thread waits on the clock for the earliest
// deadline and hands each due task to the task pool.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "runtime/runtime.h"

namespace runtime {

class Timers {
 public:
  // `due` receives each task whose deadline has come.
  Timers(const base::Clock& clock, std::function<void(Job)> due);
  ~Timers();

  std::uint64_t add(base::Clock::Monotonic deadline, Job task);
  bool cancel(std::uint64_t id);

 private:
  void wait();

  const base::Clock& clock_;
  std::function<void(Job)> due_;
  std::mutex mu_;
  std::condition_variable changed_;
  // Ordered by deadline, then by the order they were set.
  std::map<std::pair<base::Clock::Monotonic, std::uint64_t>, Job> pending_;
  std::uint64_t next_ = 1;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest exists
};

}  // namespace runtime
