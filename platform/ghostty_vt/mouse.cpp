/*
 * Turns a mouse event into the report a terminal program reads. encode first drops events the
 * tracking mode does not ask for, then works out a 1-based cell and a button code, and last writes
 * them in the chosen format. Mode and format are copies, so set_from_terminal must run again after
 * the terminal's modes change.
 */
#include "platform/ghostty_vt/mouse.h"

#include <algorithm>

namespace ghostty_vt {

namespace {

// Writes at most two bytes, so v must stay below 0x800: 232 becomes C3 A8.
void put_utf8(std::string& out, std::uint32_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

}  // namespace

void MouseEncoder::set_from_terminal(const Terminal& terminal) {
  tracking_ = terminal.core_.modes().mouse;
  format_ = terminal.core_.modes().mouse_encoding;
}

std::string MouseEncoder::encode(const MouseEvent& event) const {
  using T = vt::MouseTracking;
  switch (event.action) {
    case MouseAction::Press:
      if (tracking_ == T::None || !event.button) return {};
      break;
    case MouseAction::Release:
      if (tracking_ == T::None || tracking_ == T::X10) return {};
      break;
    case MouseAction::Motion:
      if (tracking_ == T::Any) break;
      // Drags need both the held flag and a button in the event.
      if (tracking_ == T::Button && pressed_ && event.button) break;
      return {};
  }

  // A cell size of zero would divide by zero.
  const std::uint32_t cw = std::max<std::uint32_t>(geometry_.cell_width, 1);
  const std::uint32_t ch = std::max<std::uint32_t>(geometry_.cell_height, 1);
  const float px = std::max(event.x, 0.0f), py = std::max(event.y, 0.0f);
  // With cells 10 wide, x = 25 gives 25 / 10 + 1 = column 3.
  const std::uint32_t col = static_cast<std::uint32_t>(px) / cw + 1;
  const std::uint32_t row = static_cast<std::uint32_t>(py) / ch + 1;

  // 3 stands for no button, so a bare motion becomes 35.
  std::uint32_t code = event.button ? static_cast<std::uint32_t>(*event.button) : 3;
  const bool release = event.action == MouseAction::Release;
  if (event.action == MouseAction::Motion) code += 32;

  std::string out;
  switch (format_) {
    case vt::MouseEncoding::Sgr:
    case vt::MouseEncoding::SgrPixels: {
      const bool pixels = format_ == vt::MouseEncoding::SgrPixels;
      // SGR keeps the button on release and marks it with m.
      out = "\x1b[<" + std::to_string(code) + ";" +
            std::to_string(pixels ? static_cast<std::uint32_t>(px) + 1 : col) + ";" +
            std::to_string(pixels ? static_cast<std::uint32_t>(py) + 1 : row) +
            (release ? "m" : "M");
      break;
    }
    case vt::MouseEncoding::Urxvt:
      if (release) code = 3;
      out = "\x1b[" + std::to_string(code + 32) + ";" + std::to_string(col) + ";" +
            std::to_string(row) + "M";
      break;
    case vt::MouseEncoding::Utf8:
      if (release) code = 3;
      // 2047 is the largest two-byte value, so columns end at 2015.
      if (col + 32 > 2047 || row + 32 > 2047) return {};
      out = "\x1b[M";
      out += static_cast<char>(code + 32);
      put_utf8(out, col + 32);
      put_utf8(out, row + 32);
      break;
    case vt::MouseEncoding::Default:
      if (release) code = 3;
      // One byte per position ends at column 223; beyond it the report is dropped rather than
      // wrapped.
      if (col + 32 > 255 || row + 32 > 255) return {};
      out = "\x1b[M";
      out += static_cast<char>(code + 32);
      out += static_cast<char>(col + 32);
      out += static_cast<char>(row + 32);
      break;
  }
  return out;
}

}  // namespace ghostty_vt
