#pragma once
// When a pane's frame thread may build the next frame: at most one frame in
// flight, except within 100 ms of input or 250 ms after the last frame, and
// attempts spaced 8 ms apart for a focused pane, 33 ms for another.
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace vsl_term::pacing {

using Instant = base::Clock::Monotonic;

inline constexpr std::chrono::milliseconds kAckTimeout{250};
inline constexpr std::chrono::milliseconds kInputWindow{100};
inline constexpr std::chrono::milliseconds kFocusedSpacing{8};
inline constexpr std::chrono::milliseconds kUnfocusedSpacing{33};
inline constexpr std::size_t kInitialFrameBuffer = 16'384;
inline constexpr std::size_t kMarkLookBack = 64;

struct State {
  bool dirty = true;
  std::optional<Instant> last_input;
  Instant last_frame{};
  std::uint32_t sent_seq = 0;
  std::uint32_t acked_seq = 0;
};

// What the frame thread does next.
struct Decision {
  enum class Kind { Build, WaitUntil, Wait } kind = Kind::Wait;
  Instant until{};  // for WaitUntil
};

bool recent_input(const State& s, Instant now);
// Waiting without a limit while nothing changed: whatever makes the next
// frame (output, a scroll, a redraw) wakes the thread.
Decision decide(const State& s, Instant now);

// How long to pause before building, given the last attempt.
std::chrono::nanoseconds spacing_pause(Instant last_build, Instant now, bool focused, bool recent);

}  // namespace vsl_term::pacing
