#pragma once
// Screens and displays: the GDK monitors of the default display. A display id
// is the monitor's index plus one, stable for the run; the main display is the
// primary monitor (or the first). Frames are in the platform's bottom-left
// coordinates; display bounds are in top-left global coordinates.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"

namespace appkit {

using DisplayId = std::uint32_t;

struct Screen {
  DisplayId display_id = 0;
  Rect frame;
  Rect visible_frame;
  double backing_scale_factor = 1.0;
  bool operator==(const Screen& o) const { return display_id == o.display_id; }
};

std::vector<Screen> screens();
std::optional<Screen> main_screen();
std::optional<Screen> screen_for_display(DisplayId id);

DisplayId main_display_id();
std::vector<DisplayId> active_display_list();
// Height of a display in points (0 for an unknown display).
double display_pixels_high(DisplayId id);
double display_pixels_wide(DisplayId id);
// Bounds in global top-left coordinates.
Rect display_bounds(DisplayId id);
// Identity of the physical display behind an id ("" when unknown).
std::string display_uuid(DisplayId id);
std::uint32_t display_model_number(DisplayId id);

// Converts between top-left global coordinates and the platform's bottom-left
// ones, with the main display's height.
double flip_y(double y, double height);

}  // namespace appkit
