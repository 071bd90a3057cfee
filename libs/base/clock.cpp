/*
 * Implements the real clock over the standard library and a manual clock whose readings sit behind
 * one mutex. Advancing the manual clock moves both readings and wakes its sleepers, while a timed
 * wait polls it in short slices of real time. Both kinds of waiting list their deadline for as
 * long as they block.
 */
#include "base/clock.h"

#include <algorithm>
#include <thread>

namespace base {

std::uint64_t Clock::unix_seconds() const {
  auto since = std::chrono::duration_cast<std::chrono::seconds>(wall().time_since_epoch()).count();
  // The cast alone would turn a negative count into a huge number.
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

void SystemClock::sleep_until(Monotonic deadline) const {
  std::this_thread::sleep_until(deadline);
}

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             Monotonic deadline) const {
  // A notification can arrive just as the deadline passes, so the clock is read again to report
  // that too.
  return cv.wait_until(lock, deadline) == std::cv_status::timeout ||
         std::chrono::steady_clock::now() >= deadline;
}

Clock::Monotonic ManualClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

Clock::Wall ManualClock::wall() const {
  std::lock_guard lock(mu_);
  return wall_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mu_);
  mono_ += by;
  wall_ += std::chrono::duration_cast<Wall::duration>(by);
  moved_.notify_all();
}

void ManualClock::set_wall(Wall to) {
  std::lock_guard lock(mu_);
  // Deadlines are monotonic, so changing the wall time wakes nobody.
  wall_ = to;
}

void ManualClock::enter(Monotonic deadline) const {
  std::lock_guard lock(mu_);
  waiting_.push_back(deadline);
}

void ManualClock::leave(Monotonic deadline) const {
  std::lock_guard lock(mu_);
  // Equal deadlines are interchangeable: erasing the first match leaves one entry for each other
  // waiter.
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), deadline));
}

void ManualClock::sleep_until(Monotonic deadline) const {
  std::unique_lock lock(mu_);
  waiting_.push_back(deadline);
  // The wait gives up mu_, which lets advance in; an advance short of the deadline leaves the
  // thread asleep.
  moved_.wait(lock, [&] { return mono_ >= deadline; });
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), deadline));
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             Monotonic deadline) const {
  if (monotonic() >= deadline) return true;
  // The waiter's condition variable belongs to its caller, so the clock cannot
  // notify it without racing the caller's own check; waking every millisecond
  // of real time to read the clock again costs a test nothing.
  enter(deadline);
  cv.wait_for(lock, std::chrono::milliseconds(1));
  leave(deadline);
  return monotonic() >= deadline;
}

std::vector<Clock::Monotonic> ManualClock::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace base
