/*
 * One thread sleeps until the first deadline in an ordered map and hands the due task to `due_`,
 * while `add` and `cancel` change the map under the same mutex.
 */
#include "runtime/timers.h"

#include "base/thread.h"

namespace runtime {

Timers::Timers(const base::Clock& clock, std::function<void(Job)> due)
    : clock_(clock), due_(std::move(due)), thread_(base::spawn_named(kTimerName, [this] { wait(); })) {}

Timers::~Timers() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint64_t Timers::add(base::Clock::Monotonic deadline, Job task) {
  std::lock_guard lock(mu_);
  std::uint64_t id = next_++;
  pending_.emplace(std::pair{deadline, id}, std::move(task));
  changed_.notify_all();
  return id;
}

bool Timers::cancel(std::uint64_t id) {
  // Declared before the lock so that the task is destroyed after the mutex is released.
  Job dropped;
  std::lock_guard lock(mu_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it)
    if (it->first.second == id) {
      dropped = std::move(it->second);
      pending_.erase(it);
      return true;
    }
  return false;
}

void Timers::wait() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (pending_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = pending_.begin();
    if (clock_.monotonic() < first->first.first) {
      // Any wake leads to a fresh look, as `add` may have put an earlier deadline in front or
      // `cancel` removed this one.
      clock_.wait_until(lock, changed_, first->first.first);
      continue;
    }
    Job task = std::move(first->second);
    pending_.erase(first);
    // Unlocked so that `due_` may call back in; the entry is already erased, so `cancel` now
    // returns false.
    lock.unlock();
    due_(std::move(task));
    lock.lock();
  }
}

}  // namespace runtime
