#pragma once
// Terminal modes the program sets and the back ends read.
#include <cstdint>

namespace vt {

enum class MouseTracking : uint16_t {
  None = 0,
  X10 = 9,        // presses only
  Normal = 1000,  // presses and releases
  Button = 1002,  // plus motion while a button is held
  Any = 1003,     // plus all motion
};

enum class MouseEncoding : uint8_t {
  Default,    // ESC [ M and three bytes
  Utf8,       // 1005
  Sgr,        // 1006
  Urxvt,      // 1015
  SgrPixels,  // 1016
};

// DECSCUSR: 0 the owner's default, 1/2 blinking/steady block, 3/4 underline, 5/6 bar.
enum class CursorStyle : uint8_t {
  Default = 0,
  BlinkingBlock = 1,
  SteadyBlock = 2,
  BlinkingUnderline = 3,
  SteadyUnderline = 4,
  BlinkingBar = 5,
  SteadyBar = 6,
};

// Kitty progressive keyboard enhancement flags (CSI > u, CSI = u).
namespace keyboard {
inline constexpr uint8_t disambiguate = 1;
inline constexpr uint8_t report_events = 2;
inline constexpr uint8_t report_alternates = 4;
inline constexpr uint8_t report_all_as_escapes = 8;
inline constexpr uint8_t report_text = 16;
inline constexpr uint8_t all = 31;
}  // namespace keyboard

struct Modes {
  bool cursor_keys = false;          // DECCKM (?1): application cursor keys
  bool keypad = false;               // DECKPAM / DECNKM (?66): application keypad
  bool insert = false;               // IRM (4)
  bool linefeed_newline = false;     // LNM (20)
  bool origin = false;               // DECOM (?6)
  bool autowrap = true;              // DECAWM (?7)
  bool reverse_video = false;        // DECSCNM (?5)
  bool cursor_visible = true;        // DECTCEM (?25)
  bool cursor_blink = false;         // ?12
  bool left_right_margins = false;   // DECLRMM (?69)
  bool focus_events = false;         // ?1004
  bool alternate_scroll = false;     // ?1007
  bool bracketed_paste = false;      // ?2004
  bool synchronized_output = false;  // ?2026
  bool grapheme_clusters = false;    // ?2027
  bool alt_screen = false;           // ?47 / ?1047 / ?1049 in force
  MouseTracking mouse = MouseTracking::None;
  MouseEncoding mouse_encoding = MouseEncoding::Default;
  friend bool operator==(const Modes&, const Modes&) = default;
};

}  // namespace vt
