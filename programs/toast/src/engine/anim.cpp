/*
 * Computes the frame for any instant from two end frames and a start time. No progress is stored,
 * so at() may be called at any rate and in any order. Position and size follow one curve and
 * duration, opacity another, and done() waits for the longer of the two.
 */
#include "engine/anim.h"

#include <algorithm>
#include <cmath>

namespace toast::engine {

double ease(const config::Bezier& c, double t) {
  auto bez = [](double u, double a, double b) {
    const double v = 1 - u;
    return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
  };
  // Bisects for the curve parameter whose x equals t, with t itself as the first guess, then reads
  // y there. This relies on x rising with u.
  double lo = 0, hi = 1, u = t;
  for (int i = 0; i < 40; ++i) {
    const double x = bez(u, c.x1, c.x2);
    if (std::abs(x - t) < 1e-7) break;
    if (x < t) lo = u;
    else hi = u;
    u = (lo + hi) / 2;
  }
  return bez(u, c.y1, c.y2);
}

Span scaled(Span s, double factor) {
  const double seconds = std::chrono::duration<double>(s).count() * factor;
  return std::chrono::duration_cast<Span>(std::chrono::duration<double>(seconds));
}

Anim start_move(const Frame& from, const Frame& to, const config::Motion& m, Instant now) {
  return {.curve = m.ease,
          .alpha_curve = m.fade_ease,
          .from = from,
          .to = to,
          .start = now,
          .duration = m.duration,
          .alpha_duration = scaled(m.duration, 0.7)};
}

Frame Anim::at(Instant now) const {
  const double elapsed = now > start ? std::chrono::duration<double>(now - start).count() : 0.0;
  auto progress = [&](Span d, const config::Bezier& c) {
    // A zero duration jumps to the end and avoids dividing by zero.
    if (d == Span::zero()) return 1.0;
    double p = std::min(elapsed / std::chrono::duration<double>(d).count(), 1.0);
    // Both ends bypass the curve, so they carry no bisection error.
    if (p > 0 && p < 1) p = ease(c, p);
    return p;
  };
  const double p = progress(duration, curve), q = progress(alpha_duration, alpha_curve);
  Frame f;
  f.x = from.x + (to.x - from.x) * p;
  f.y = from.y + (to.y - from.y) * p;
  // An overshooting curve can push a shrinking size past its target, so it is held at 1 or more.
  f.width = std::max(from.width + (to.width - from.width) * p, 1.0);
  f.height = std::max(from.height + (to.height - from.height) * p, 1.0);
  f.opacity = std::clamp(from.opacity + (to.opacity - from.opacity) * std::clamp(q, 0.0, 1.0), 0.0, 1.0);
  return f;
}

bool Anim::done(Instant now) const { return now - start >= std::max(duration, alpha_duration); }

}  // namespace toast::engine
