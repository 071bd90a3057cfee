#pragma once
// Input events in the platform's terms, read from GDK events: the event type
// numbers, the virtual key codes of the platform's keyboard (from the X
// keycode), the modifier flags and the characters a key types.
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/appkit/geometry.h"

namespace appkit {

enum EventType : int {
  kLeftMouseDown = 1,
  kLeftMouseUp = 2,
  kRightMouseDown = 3,
  kRightMouseUp = 4,
  kMouseMoved = 5,
  kLeftMouseDragged = 6,
  kRightMouseDragged = 7,
  kMouseEntered = 8,
  kMouseExited = 9,
  kKeyDown = 10,
  kKeyUp = 11,
  kFlagsChanged = 12,
  kApplicationDefined = 15,
  kScrollWheel = 22,
  kOtherMouseDown = 25,
  kOtherMouseUp = 26,
  kOtherMouseDragged = 27,
};

enum ModifierFlags : std::uint64_t {
  kCapsLockFlag = 0x10000,
  kShiftFlag = 0x20000,
  kControlFlag = 0x40000,
  kOptionFlag = 0x80000,
  kCommandFlag = 0x100000,
};

// Scroll phases.
enum ScrollPhase : int {
  kPhaseNone = 0,
  kPhaseBegan = 1,
  kPhaseChanged = 4,
  kPhaseEnded = 8,
  kPhaseMayBegin = 32
};

struct Event {
  int type = 0;
  std::uint64_t modifier_flags = 0;
  double timestamp = 0;
  // Keys.
  std::uint16_t key_code = 0;
  std::optional<std::string> characters;
  std::optional<std::string> characters_ignoring_modifiers;
  bool is_repeat = false;
  // Pointer, in window coordinates (bottom-left origin of the window's content).
  Point location_in_window;
  int button_number = 0;
  double delta_x = 0, delta_y = 0;
  double scrolling_delta_x = 0, scrolling_delta_y = 0;
  bool has_precise_scrolling_deltas = false;
  int phase = kPhaseNone;
  GdkEvent* gdk = nullptr;  // the GDK event it was read from, when there is one
};

// Reads a GDK event; `content_height` turns GTK's top-left widget coordinates
// into the platform's bottom-left ones. Key events need the whole keyboard
// history, so read each key event exactly once, in order.
Event event_from_gdk(GdkEvent* e, double content_height);

// The platform's virtual key code for an X keycode, and back (0xFFFF: none).
std::uint16_t virtual_key_code(guint16 x_keycode);
guint16 x_keycode_for(std::uint16_t virtual_key);

// The text the key types under the current layout with no modifier held, dead
// keys giving their accent; absent when the layout has nothing for it.
std::optional<std::string> translate_key_without_modifiers(std::uint16_t virtual_key);

// Held modifier keys as the keyboard history saw them (for tests).
void reset_keyboard_history();

}  // namespace appkit
