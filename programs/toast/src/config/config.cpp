/*
 * Turns settings into values the drawing and timing code can work with, always on a copy, so the
 * caller's object stays as it was. Config::normalized settles the name, both palettes, the radius
 * and the glass, then passes the motion values to Motion::normalized. There each bad number falls
 * back to its own built-in default, so one wrong value doesn't discard the others.
 */
#include "config/config.h"

#include <algorithm>
#include <cmath>

#include "text/text.h"

namespace toast::config {
namespace {

// Non-finite or negative values take the default; -0 counts as 0.
void non_negative(double& v, double fallback) {
  if (!std::isfinite(v) || v < 0) v = fallback;
  if (v == 0) v = 0;
}
void positive(double& v, double fallback) {
  if (!std::isfinite(v) || v <= 0) v = fallback;
}
void unit(double& v, double fallback) {
  v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : fallback;
  // clamp returns -0 unchanged because it compares equal to the lower bound, so the sign is
  // dropped here.
  if (v == 0) v = 0;
}
void curve(Bezier& b, Bezier fallback) {
  // One non-finite number replaces the whole curve. Only x is clamped afterwards: with x1 and x2
  // in 0 to 1 the curve's x never runs backwards, which the bisection in ease() needs, while y may
  // pass 1 to overshoot.
  if (!std::isfinite(b.x1) || !std::isfinite(b.y1) || !std::isfinite(b.x2) || !std::isfinite(b.y2))
    b = fallback;
  b.x1 = std::clamp(b.x1, 0.0, 1.0);
  b.x2 = std::clamp(b.x2, 0.0, 1.0);
}

}  // namespace

Motion Motion::normalized() const {
  const Motion d;
  Motion m = *this;
  m.shown = std::max<std::uint64_t>(m.shown, 1);
  m.max_cards = std::max<std::uint64_t>(m.max_cards, 1);
  m.depth = std::min<std::uint64_t>(m.depth, 8);
  non_negative(m.peek, d.peek);
  non_negative(m.drag_slop, d.drag_slop);
  non_negative(m.swipe_distance, d.swipe_distance);
  non_negative(m.swipe_speed, d.swipe_speed);
  non_negative(m.enter_offset, d.enter_offset);
  non_negative(m.exit_offset, d.exit_offset);
  non_negative(m.swipe_out, d.swipe_out);
  positive(m.swipe_fade, d.swipe_fade);
  positive(m.scroll_step, d.scroll_step);
  unit(m.scale_step, d.scale_step);
  unit(m.fade_step, d.fade_step);
  unit(m.swipe_min_alpha, d.swipe_min_alpha);
  unit(m.rubber, d.rubber);
  unit(m.exit_factor, d.exit_factor);
  unit(m.enter_scale, d.enter_scale);
  curve(m.ease, d.ease);
  curve(m.fade_ease, d.fade_ease);
  return m;
}

Config Config::normalized() const {
  Config c = *this;
  c.app_name = std::string(text::trim(c.app_name));
  if (c.app_name.empty()) c.app_name = "Toast";
  // This must come before resolved(), which would turn an empty light palette into the dark one.
  if (c.light.all_unset()) c.light = Palette::light();
  c.light = c.light.resolved();
  c.dark = c.dark.resolved();
  if (std::isnan(c.corner_radius) || c.corner_radius < 0) c.corner_radius = 0;
  if (c.corner_radius > 24) c.corner_radius = 24;
  if (c.corner_radius == 0) c.corner_radius = 0;
  // Written as a negated range so that NaN fails it too: 0.5 stays, while 0, 1, 7 and NaN all give
  // 1.
  if (!(c.glass > 0 && c.glass < 1)) c.glass = 1;
  c.motion = c.motion.normalized();
  return c;
}

std::string Config::log_prefix() const {
  std::string name = text::lower(app_name);
  return name == "toast" ? "toast: " : name + ": toast: ";
}

}  // namespace toast::config
