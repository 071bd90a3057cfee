#pragma once
// The back and forward mouse buttons (3 and 4) become page mouse events; a
// release the page does not cancel moves the history back or forward.
#include <string>

namespace vorl {

struct MouseButtonEvent {
  bool press = true;
  int button = 3;   // 3 back, 4 forward
  int buttons = 0;  // a bit per pressed button
  double x = 0, y = 0;  // point in page coordinates (already divided by the zoom)
  int click_count = 1;
  bool ctrl = false, meta = false, shift = false, alt = false;
};

std::string create_js_mouse_event(const MouseButtonEvent& event);

// Shortest decimal text that reads back to the same double ("120", "120.5").
std::string shortest_number(double v);

}  // namespace vorl
