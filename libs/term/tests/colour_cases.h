#pragma once
// One table of colour cases that both engines must paint alike on a dark
// palette. Expected colours are written in terms of the palette (theme
// foreground, background, ANSI colours) so each engine checks them against
// its own.
#include <array>
#include <cstdint>
#include <string>

#include "term/frame.h"

namespace vsl_term::colour_cases {

struct Colours {
  std::uint32_t fg, bg;
  std::array<std::uint32_t, 16> ansi;
};

struct Want {
  enum class Of : std::uint8_t { Literal, ThemeFg, ThemeBg, Ansi, Marker } of;
  std::uint32_t value = 0;  // the literal colour or the ANSI index
  bool bold = false;        // brightened as bold text is
  bool dim = false;         // darkened as dim text is
  bool program_bg = false;  // a background the program set: near-black is the marker
  bool bar = false;         // an inverse bar: one of nearly the page's colour takes the foreground

  std::uint32_t on(const Colours& c) const {
    std::uint32_t v = frame::kDefaultBackground;
    switch (of) {
      case Of::Literal:
        v = value;
        break;
      case Of::ThemeFg:
        v = c.fg;
        break;
      case Of::ThemeBg:
        v = c.bg;
        break;
      case Of::Ansi:
        v = c.ansi[value];
        break;
      case Of::Marker:
        return v;
    }
    auto each = [&](auto f) {
      return f(v >> 16 & 0xFF) << 16 | f(v >> 8 & 0xFF) << 8 | f(v & 0xFF);
    };
    if (dim) v = each([](std::uint32_t x) { return x * 55 / 100 < 12 ? 12 : x * 55 / 100; });
    if (bold) v = each([](std::uint32_t x) { return x + (255 - x) * 90 / 255; });
    if (program_bg && (v >> 16 & 0xFF) < 42 && (v >> 8 & 0xFF) < 42 && (v & 0xFF) < 42)
      return frame::kDefaultBackground;
    if (bar && distance(v, c.bg) < 48) return c.fg;
    return v;
  }
  static std::uint32_t distance(std::uint32_t a, std::uint32_t b) {
    std::uint32_t d = 0;
    for (int shift : {16, 8, 0}) {
      const int x = int(a >> shift & 0xFF), y = int(b >> shift & 0xFF);
      d += std::uint32_t(x > y ? x - y : y - x);
    }
    return d;
  }
};

inline Want lit(std::uint32_t v) {
  return {Want::Of::Literal, v};
}
inline Want ansi(std::uint32_t i) {
  return {Want::Of::Ansi, i};
}
inline Want bold(Want w) {
  return w.bold = true, w;
}
inline Want dim(Want w) {
  return w.dim = true, w;
}
inline Want set_bg(Want w) {
  return w.program_bg = true, w;
}
inline Want bar(Want w) {
  return w.bar = true, w;
}
inline const Want kFg{Want::Of::ThemeFg};
inline const Want kBg{Want::Of::ThemeBg};
inline const Want kMarker{Want::Of::Marker};

struct Case {
  const char* name;
  const char* sgr;  // parameters of one SGR sequence
  Want fg, bg;
  std::uint16_t flags;
};

inline constexpr std::uint16_t B = frame::cell::kBold, M = frame::cell::kDim;

inline const Case kCases[] = {
    {"defaults", "", kFg, kMarker, 0},
    {"palette foreground", "31", ansi(1), kMarker, 0},
    {"palette background", "44", kFg, ansi(4), 0},
    {"palette black background", "40", kFg, set_bg(ansi(0)), 0},
    {"RGB", "38;2;10;200;30;48;2;90;60;200", lit(0x0AC81E), lit(0x5A3CC8), 0},
    {"near-black background is the page's", "48;2;41;41;41", kFg, kMarker, 0},
    {"dark background above the line stays", "48;2;42;41;41", kFg, lit(0x2A2929), 0},
    {"near-equal colours stay as set", "38;2;200;200;200;48;2;210;210;200", lit(0xC8C8C8),
     lit(0xD2D2C8), 0},
    {"bold takes the bright twin, brightened", "1;31", bold(ansi(9)), kMarker, B},
    {"dim darkens", "2;31", dim(ansi(1)), kMarker, M},
    {"inverse of defaults", "7", kBg, kFg, 0},
    {"inverse palette foreground", "7;31", kBg, ansi(1), 0},
    {"inverse palette background", "7;44", ansi(4), kFg, 0},
    {"inverse black on blue: a bar unless black is the page's own", "7;30;44", ansi(4),
     bar(ansi(0)), 0},
    {"inverse RGB", "7;38;2;10;200;30;48;2;90;60;200", lit(0x5A3CC8), lit(0x0AC81E), 0},
    {"inverse near-black background becomes the text", "7;48;2;41;41;41", lit(0x292929), kFg, 0},
    {"inverse near-black text shows as a bar", "7;38;2;20;20;20;48;2;200;100;0", lit(0xC86400),
     bar(lit(0x141414)), 0},
    {"inverse near-equal colours take the reverse look", "7;38;2;200;200;200;48;2;210;210;200", kBg,
     kFg, 0},
    {"inverse near-equal dark colours too", "7;38;2;10;10;10;48;2;20;20;20", kBg, kFg, 0},
    {"inverse bold", "1;7;31", kBg, bold(ansi(9)), B},
    {"inverse dim", "2;7;31", kBg, dim(ansi(1)), M},
};

// The escape sequence that sets a case's attributes.
inline std::string sgr_of(const Case& c) {
  return std::string("\x1b[0;") + c.sgr + "m";
}

}  // namespace vsl_term::colour_cases
