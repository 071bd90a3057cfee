/*
 * Keeps the settings as plain values whose initialisers are also the fallback table:
 * Motion::normalized reads its replacements from a default Motion. Assigning a field checks
 * nothing, so a config has to pass through normalized() before use, as Engine does. The defaulted
 * comparisons cover every member, which lets Engine::configure recognise a config that changes
 * nothing.
 */
#pragma once
// The look of one process's cards and the stack's counts and tuning values.
#include <chrono>
#include <cstdint>
#include <string>

#include "config/palette.h"

namespace toast::config {

enum class Scheme : std::uint8_t { Light = 0, Dark = 1, System = 2 };

struct Bezier {
  double x1, y1, x2, y2;
  bool operator==(const Bezier&) const = default;
};

struct Motion {
  Bezier ease{0.2, 0.9, 0.25, 1.15};
  Bezier fade_ease{0.2, 0.8, 0.2, 1.0};
  std::uint64_t shown = 3;
  std::uint64_t max_cards = 5;
  // A length before scaling, like the enter, exit and swipe-out offsets: motion.cpp multiplies it
  // by the scale, so 12 becomes 18 at 1.5.
  double peek = 12.0;
  std::uint64_t depth = 2;
  double scale_step = 0.05;
  double fade_step = 0.22;
  double drag_slop = 12.0;
  double swipe_distance = 110.0;
  double swipe_speed = 0.6;
  double swipe_fade = 260.0;
  double swipe_min_alpha = 0.2;
  double scroll_step = 44.0;
  double rubber = 0.15;
  // Share of `duration` an exit takes: 420 ms * 0.8 = 336 ms.
  double exit_factor = 0.8;
  double enter_offset = 60.0;
  double enter_scale = 0.96;
  double exit_offset = 40.0;
  double swipe_out = 420.0;
  std::chrono::nanoseconds wheel_interval = std::chrono::milliseconds(90);
  std::chrono::nanoseconds leave_grace = std::chrono::milliseconds(1200);
  std::chrono::nanoseconds duration = std::chrono::milliseconds(420);

  Motion normalized() const;
  bool operator==(const Motion&) const = default;
};

struct Config {
  std::string app_name = "Toast";
  Scheme scheme = Scheme::Dark;
  double corner_radius = 0;
  double glass = 1;
  bool stripe = true;
  bool clear_all = true;
  bool capture_exclude = true;
  Palette light = Palette::light();
  Palette dark = Palette::dark();
  Motion motion;

  Config normalized() const;
  // "toast: ", or "{lower-cased name}: toast: ".
  std::string log_prefix() const;
  bool operator==(const Config&) const = default;
};

}  // namespace toast::config
