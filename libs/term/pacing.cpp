#include "term/pacing.h"

namespace vsl_term::pacing {

bool recent_input(const State& s, Instant now) {
  return s.last_input && now - *s.last_input < kInputWindow;
}

Decision decide(const State& s, Instant now) {
  Instant deadline = s.last_frame + kAckTimeout;
  if (recent_input(s, now) || s.acked_seq >= s.sent_seq)
    return s.dirty ? Decision{Decision::Kind::Build, {}} : Decision{Decision::Kind::Wait, {}};
  // A frame is in flight and unacknowledged.
  if (now < deadline) return {Decision::Kind::WaitUntil, deadline};
  return s.dirty ? Decision{Decision::Kind::Build, {}} : Decision{Decision::Kind::Wait, {}};
}

std::chrono::nanoseconds spacing_pause(Instant last_build, Instant now, bool focused, bool recent) {
  if (recent) return std::chrono::nanoseconds(0);
  auto spacing = focused ? kFocusedSpacing : kUnfocusedSpacing;
  auto since = now - last_build;
  return since < spacing ? std::chrono::duration_cast<std::chrono::nanoseconds>(spacing - since)
                         : std::chrono::nanoseconds(0);
}

}  // namespace vsl_term::pacing
