#pragma once
// ghostty_vt::MouseEncoder: the bytes a program gets for a mouse event under
// the mouse modes it asked for (tracking 9, 1000, 1002, 1003 and the default,
// UTF-8, SGR, urxvt and SGR-pixel formats), or none when it did not ask for
// that kind of event.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ghostty_vt/terminal.h"

namespace ghostty_vt {

enum class MouseAction : std::uint8_t { Press, Release, Motion };
enum class MouseButton : std::uint8_t { Left, Middle, Right };

struct MouseEvent {
  MouseAction action = MouseAction::Press;
  std::optional<MouseButton> button;  // none: a motion with no button
  float x = 0, y = 0;                 // pixels from the top left of the screen
};

// The screen and cell sizes in pixels that positions are counted in.
struct MouseGeometry {
  std::uint32_t screen_width = 0, screen_height = 0;
  std::uint32_t cell_width = 1, cell_height = 1;
};

class MouseEncoder {
 public:
  // Takes the terminal's tracking mode and report format.
  void set_from_terminal(const Terminal& terminal);
  void set_geometry(const MouseGeometry& geometry) { geometry_ = geometry; }
  // Whether some button is held, which decides what a motion reports.
  void set_any_button_pressed(bool pressed) { pressed_ = pressed; }

  // Empty when the program did not ask for this event.
  std::string encode(const MouseEvent& event) const;

 private:
  vt::MouseTracking tracking_ = vt::MouseTracking::None;
  vt::MouseEncoding format_ = vt::MouseEncoding::Default;
  MouseGeometry geometry_;
  bool pressed_ = false;
};

}  // namespace ghostty_vt
