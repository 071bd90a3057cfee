#pragma once
// Time through an injectable clock, so timing rules are tested without sleeping.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace base {

class Clock {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  using Wall = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual Monotonic monotonic() const = 0;
  virtual Wall wall() const = 0;
  // Whole seconds since the Unix epoch; an instant before the epoch counts as 0.
  std::uint64_t unix_seconds() const;

  // Blocks until the monotonic reading reaches `deadline`.
  virtual void sleep_until(Monotonic deadline) const = 0;
  void sleep_for(std::chrono::nanoseconds pause) const { sleep_until(monotonic() + pause); }

  // Waits on `cv` (whose mutex `lock` holds) until it is notified or the
  // monotonic reading reaches `deadline`; it may also wake without either, so
  // callers check their condition in a loop. True when the deadline has passed.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          Monotonic deadline) const = 0;
};

class SystemClock final : public Clock {
 public:
  Monotonic monotonic() const override { return std::chrono::steady_clock::now(); }
  Wall wall() const override { return std::chrono::system_clock::now(); }
  void sleep_until(Monotonic deadline) const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  Monotonic deadline) const override;
  // The process-wide system clock.
  static const SystemClock& instance();
};

// A clock that moves only when told to; both readings advance together.
// Threads that sleep or wait on it wake when `advance` reaches their deadline,
// and a test can see who waits for what before it moves the clock.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Wall start = Wall{}) : wall_(start) {}
  Monotonic monotonic() const override;
  Wall wall() const override;
  void advance(std::chrono::nanoseconds by);
  void set_wall(Wall to);

  void sleep_until(Monotonic deadline) const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  Monotonic deadline) const override;

  // The deadline of every thread sleeping or waiting on this clock now, in
  // the order they began.
  std::vector<Monotonic> waiting() const;

 private:
  void enter(Monotonic deadline) const;
  void leave(Monotonic deadline) const;

  mutable std::mutex mu_;
  mutable std::condition_variable moved_;
  Monotonic mono_{std::chrono::hours(1)};
  Wall wall_;
  mutable std::vector<Monotonic> waiting_;
};

}  // namespace base
