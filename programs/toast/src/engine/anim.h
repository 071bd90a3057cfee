#pragma once
// One window's animation: eased position, size and opacity between two frames.
#include <chrono>

#include "config/config.h"

namespace toast::engine {

using Instant = std::chrono::steady_clock::time_point;
using Span = std::chrono::nanoseconds;

struct Frame {
  double x = 0, y = 0, width = 0, height = 0, opacity = 0;
  bool operator==(const Frame&) const = default;
};

struct Anim {
  config::Bezier curve{0, 0, 1, 1};
  config::Bezier alpha_curve{0, 0, 1, 1};
  Frame from, to;
  Instant start{};
  Span duration{0};
  Span alpha_duration{0};

  Frame at(Instant now) const;
  bool done(Instant now) const;
};

// The eased share of the way at time share t.
double ease(const config::Bezier& c, double t);
// A time span times a factor, through seconds as a float.
Span scaled(Span s, double factor);

// The move from `from` to `to` that starts at `now`, with the motion's curves:
// the frame takes the whole duration, the opacity seven tenths of it.
Anim start_move(const Frame& from, const Frame& to, const config::Motion& m, Instant now);

}  // namespace toast::engine
