#pragma once
// Time through an injectable clock, so timing rules are tested without sleeping.
#include <chrono>
#include <cstdint>
#include <mutex>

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
};

class SystemClock final : public Clock {
 public:
  Monotonic monotonic() const override { return std::chrono::steady_clock::now(); }
  Wall wall() const override { return std::chrono::system_clock::now(); }
  // The process-wide system clock.
  static const SystemClock& instance();
};

// A clock that moves only when told to; both readings advance together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Wall start = Wall{}) : wall_(start) {}
  Monotonic monotonic() const override;
  Wall wall() const override;
  void advance(std::chrono::nanoseconds by);
  void set_wall(Wall to);

 private:
  mutable std::mutex mu_;
  Monotonic mono_{std::chrono::hours(1)};
  Wall wall_;
};

}  // namespace base
