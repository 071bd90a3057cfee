// When the frame thread may build, on an injected clock.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "term/pacing.h"

using namespace std::chrono_literals;
using namespace vsl_term::pacing;
using Kind = Decision::Kind;

namespace {

// With 5 sent and 4 acknowledged a frame is in flight, and a changed screen waits until 250 ms
// after t0; at that very instant it may build. Typing 99 ms ago lets it build early, typing 100 ms
// ago no longer does. Without a change the answer is Wait, even after typing or a timeout.
TEST(Pacing, AtMostOneFrameInFlightUnlessTypingOrTimedOut) {
  base::ManualClock clock;
  Instant t0 = clock.monotonic();
  struct Case {
    const char* what;
    State s;
    Instant now;
    Kind want;
    // Compared only in the WaitUntil rows, so the others leave it out.
    Instant until{};
  } cases[] = {
      {"first frame", {true, std::nullopt, t0, 0, 0}, t0, Kind::Build},
      {"nothing changed", {false, std::nullopt, t0, 0, 0}, t0, Kind::Wait},
      {"acknowledged", {true, std::nullopt, t0, 5, 5}, t0 + 1ms, Kind::Build},
      {"ack ahead of sent", {true, std::nullopt, t0, 5, 9}, t0 + 1ms, Kind::Build},
      {"in flight", {true, std::nullopt, t0, 5, 4}, t0 + 100ms, Kind::WaitUntil, t0 + 250ms},
      {"in flight, timed out", {true, std::nullopt, t0, 5, 4}, t0 + 250ms, Kind::Build},
      {"in flight, timed out, clean", {false, std::nullopt, t0, 5, 4}, t0 + 300ms, Kind::Wait},
      {"in flight, clean", {false, std::nullopt, t0, 5, 4}, t0 + 100ms, Kind::Wait},
      {"in flight, clean, typed", {false, t0 + 99ms, t0, 5, 4}, t0 + 100ms, Kind::Wait},
      {"in flight, typed 99 ms ago", {true, t0 + 1ms, t0, 5, 4}, t0 + 100ms, Kind::Build},
      {"in flight, typed 100 ms ago", {true, t0 + 1ms, t0, 5, 4}, t0 + 101ms, Kind::WaitUntil, t0 + 250ms},
  };
  for (const auto& c : cases) {
    Decision d = decide(c.s, c.now);
    EXPECT_EQ(d.kind, c.want) << c.what;
    if (c.want == Kind::WaitUntil) {
      EXPECT_EQ(d.until, c.until) << c.what;
    }
  }
}

// The wanted gap is 8 ms with the third argument true and 33 ms with it false, less the time
// already gone: 8-3 = 5, 33-3 = 30. After 40 ms the pause is zero, not negative.
TEST(Pacing, SpacingBetweenAttempts) {
  base::ManualClock clock;
  Instant t0 = clock.monotonic();
  EXPECT_EQ(spacing_pause(t0, t0 + 3ms, true, false), 5ms);
  EXPECT_EQ(spacing_pause(t0, t0 + 3ms, false, false), 30ms);
  EXPECT_EQ(spacing_pause(t0, t0 + 40ms, false, false), 0ms);
  EXPECT_EQ(spacing_pause(t0, t0 + 1ms, false, true), 0ms);  // typing skips the spacing
}

}  // namespace
