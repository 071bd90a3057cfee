#pragma once
// How the desktop engine turns a cell's colours and attributes into the
// resolved colours and flags of a frame: bright bold colours, dim, bold
// brightening, inverse video and near-black backgrounds.
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>

#include "term/frame.h"
#include "term/palette.h"

namespace vsl_term::engine {

// A colour as the emulator keeps it.
struct Colour {
  enum class Kind : std::uint8_t { Default, Index, Rgb };
  Kind kind = Kind::Default;
  std::uint32_t value = 0;  // palette index 0-255, or 0x00RRGGBB
  static Colour index(std::uint32_t i) { return {Kind::Index, i}; }
  static Colour rgb(std::uint32_t c) { return {Kind::Rgb, c}; }
};

// The attributes that take part in the colour rules and the frame flags.
struct Attrs {
  bool bold = false;
  bool dim = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool hidden = false;
  bool inverse = false;
};

// Colour slots 0-268: 0-255 the indexed colours, 256 foreground, 257
// background, 258 cursor; higher ones name further default colours.
inline constexpr unsigned kSlots = 269;
inline constexpr unsigned kSlotForeground = 256;
inline constexpr unsigned kSlotBackground = 257;

// Every index colour of one palette with the colours the program set by
// escape sequence. Each index is looked up once, when first used, so a frame
// of a few cells costs a few look-ups.
class ColourTable {
 public:
  // The colour the program set for a slot (0-268), or none.
  using SlotLookup = std::function<std::optional<std::uint32_t>(unsigned slot)>;

  // `palette` must outlive the table.
  ColourTable(const palette::Palette& palette, SlotLookup lookup);

  // The colour of index 0-268 (indices above 268 read as the foreground).
  std::uint32_t index(std::uint32_t i) const {
    if (i >= kSlots) i = kSlotForeground;
    if (!known_[i]) resolve(i);
    return table_[i];
  }
  std::uint32_t theme_foreground() const { return theme_fg_; }

  // Resolved foreground, background and flags of one cell (no selection bit).
  frame::Cell paint(Colour fg, Colour bg, const Attrs& attrs) const;

  // Foreground of a cell before dim, bold and inverse; background, where the
  // default one is the default colour marker unless the program set slot 257.
  std::uint32_t foreground_of(Colour fg, bool bold) const;
  std::uint32_t background_of(Colour bg) const;

 private:
  void resolve(std::uint32_t i) const;

  const palette::Palette& palette_;
  SlotLookup lookup_;
  mutable std::array<std::uint32_t, kSlots> table_{};
  mutable std::bitset<kSlots> known_;
  std::uint32_t theme_fg_ = 0;
  std::uint32_t theme_bg_ = 0;
  bool bg_set_ = false;
};

// The built-in colour of index 0-268 before any override: the palette's 16,
// the 6×6×6 cube, the grey ramp, 257 the theme background, the rest the theme
// foreground.
std::uint32_t index_colour(const palette::Palette& palette, std::uint32_t i);

}  // namespace vsl_term::engine
