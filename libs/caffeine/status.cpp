/*
 * Turns the controller's state and a given instant into a status snapshot, and that snapshot into
 * JSON. No lock is taken here, so callers hold the state lock. Seconds and label share one clamped
 * remainder but round differently.
 */
#include <fmt/format.h>

#include "caffeine/controller.h"

namespace vsl_caffeine {

nlohmann::ordered_json Status::to_json() const {
  nlohmann::ordered_json j;
  j["active"] = active;
  j["remaining_s"] = remaining_s ? nlohmann::ordered_json(*remaining_s) : nullptr;
  j["label"] = label;
  j["error"] = error ? nlohmann::ordered_json(*error) : nullptr;
  return j;
}

std::string label(std::optional<std::chrono::nanoseconds> remaining) {
  using namespace std::chrono;
  if (!remaining) return "∞";
  // Rounded to the nearest second.
  const std::uint64_t m =
      static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration_cast<milliseconds>(*remaining).count())) +
      500;
  const std::uint64_t s = m / 1000;
  // A hold of a day or more in days and hours: "1d", "1d1h", never
  // thousands of hours.
  if (s >= 86'400) {
    const std::uint64_t d = s / 86'400, h = s % 86'400 / 3600;
    return h ? fmt::format("{}d{}h", d, h) : fmt::format("{}d", d);
  }
  if (m >= 3'600'000) {
    const std::uint64_t h = m / 3'600'000, r = s % 3600;
    // Minutes are not padded: 3,900 s gives "1h5".
    return r < 60 ? fmt::format("{}h", h) : fmt::format("{}h{}", h, r / 60);
  }
  if (m >= 60'000) return fmt::format("{}m", m / 60'000);
  return fmt::format("{}s", s);
}

Status status_at(const State& state, base::Clock::Monotonic now) {
  using namespace std::chrono;
  Status status;
  status.active = state.held;
  if (state.held && state.deadline) {
    // A deadline already passed while still held counts as zero, not negative.
    auto rest = std::max(nanoseconds::zero(), duration_cast<nanoseconds>(*state.deadline - now));
    const auto ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(rest).count());
    // Rounds up, unlike the label: 200 ms left gives 1 here but "0s" there.
    status.remaining_s = (ms + 999) / 1000;
    status.label = label(rest);
  } else if (state.held) {
    status.label = "∞";
  }
  // Copied even when not held, so a failed acquire shows as inactive with its error.
  status.error = state.error;
  return status;
}

}  // namespace vsl_caffeine
