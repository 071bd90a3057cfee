#pragma once
// Pure encoders shared by every engine back end: mouse reports, pastes and
// the web addresses found in a line of the screen.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vsl_term::input {

enum class MouseKind : std::uint8_t {
  Move = 0,
  Drag = 1,
  Press = 2,
  Release = 3,
  WheelUp = 5,
  WheelDown = 6,
};

// A mouse event over a view cell (0-based column and row).
struct MouseEvent {
  std::uint16_t col = 0;
  std::uint16_t row = 0;
  MouseKind kind = MouseKind::Move;
  std::uint8_t held = 0;    // button held during a Drag: 0 left, 1 middle, 2 right
  std::uint8_t button = 0;  // button of a Press or Release, same codes
  bool shift = false;
  bool alt = false;
  bool ctrl = false;
};

// The mouse modes a program has switched on.
struct MouseModes {
  bool click = false;   // 9 and 1000
  bool drag = false;    // 1002
  bool motion = false;  // 1003
  bool sgr = false;     // 1006
  bool utf8 = false;    // 1005
};

// The bytes a program expects for `event` under `modes`, or none when it did
// not ask for this kind of event.
std::optional<std::string> mouse_report(const MouseModes& modes, const MouseEvent& event);

// Pasted text as the program should receive it: without the C0 controls
// other than tab, line feed and carriage return, without DEL, the C1
// controls and bytes that are no UTF-8 (so a paste can neither interrupt,
// nor end its bracket, nor start an escape sequence: it runs nothing the
// person did not see), line ends as CR, and with `bracketed` wrapped in the
// bracketed-paste markers.
std::string paste_bytes(std::string_view text, bool bracketed);

struct FoundUrl {
  std::string url;        // UTF-8; "www." starts get "https://" in front
  std::size_t start = 0;  // index of the first code point in the line
  std::size_t end = 0;    // one past the last
  bool operator==(const FoundUrl&) const = default;
};

// Web addresses in one screen line given as one code point per column, with
// 0 for the second half of a wide character. Left to right, not overlapping.
std::vector<FoundUrl> find_urls(std::span<const std::uint32_t> line);

}  // namespace vsl_term::input
