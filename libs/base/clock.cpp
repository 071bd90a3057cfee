#include "base/clock.h"

namespace base {

std::uint64_t Clock::unix_seconds() const {
  auto since = std::chrono::duration_cast<std::chrono::seconds>(wall().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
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
}

void ManualClock::set_wall(Wall to) {
  std::lock_guard lock(mu_);
  wall_ = to;
}

}  // namespace base
