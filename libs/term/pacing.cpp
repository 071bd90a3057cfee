#include "term/pacing.h"

namespace vsl_term::pacing {

bool recent_input(const State& s, Instant now) {
  return s.last_input && now - *s.last_input < kInputWindow;
}

Decision decide(const State& s, Instant now) {
  // Nothing to build: the change that makes one wakes the thread, so neither
  // an acknowledgement's deadline nor input is worth a wake-up until then.
  if (!s.dirty) return {Decision::Kind::Wait, {}};
  Instant deadline = s.last_frame + kAckTimeout;
  if (recent_input(s, now) || s.acked_seq >= s.sent_seq) return {Decision::Kind::Build, {}};
  // A frame is in flight and unacknowledged.
  if (now < deadline) return {Decision::Kind::WaitUntil, deadline};
  return {Decision::Kind::Build, {}};
}

std::chrono::nanoseconds spacing_pause(Instant last_build, Instant now, bool focused, bool recent) {
  if (recent) return std::chrono::nanoseconds(0);
  auto spacing = focused ? kFocusedSpacing : kUnfocusedSpacing;
  auto since = now - last_build;
  return since < spacing ? std::chrono::duration_cast<std::chrono::nanoseconds>(spacing - since)
                         : std::chrono::nanoseconds(0);
}

}  // namespace vsl_term::pacing
