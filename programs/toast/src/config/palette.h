#pragma once
// The fifteen colours of one appearance (0xAARRGGBB; alpha 0 means not set).
#include <cstdint>

namespace toast::config {

using Colour = std::uint32_t;

struct Accents {
  Colour info = 0, success = 0, warn = 0, error = 0;
  bool operator==(const Accents&) const = default;
};

struct Palette {
  Colour background = 0, foreground = 0, muted = 0, border = 0;
  Accents accent;
  Colour mark = 0, hover_fill = 0, secondary_fill = 0, primary_fill = 0, primary_hover = 0,
         primary_text = 0, tint = 0;

  static Palette light();  // built-in; derived colours not set
  static Palette dark();   // built-in; all fifteen set (tuned values)

  // Every colour set: missing settable colours from the dark palette, missing
  // derived ones derived.
  Palette resolved() const;
  bool all_unset() const;
  // Clears the seven derived colours.
  void clear_derived();
  bool operator==(const Palette&) const = default;
};

// a moved the share t towards b, per channel, opaque.
Colour mix(Colour a, Colour b, double t);

// The WCAG 2 contrast ratio, 1 to 21.
double contrast(Colour a, Colour b);

}  // namespace toast::config
