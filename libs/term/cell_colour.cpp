#include "term/cell_colour.h"

#include <algorithm>
#include <cstdlib>

namespace vsl_term::engine {
namespace {

constexpr std::uint32_t r_of(std::uint32_t c) {
  return (c >> 16) & 0xFF;
}
constexpr std::uint32_t g_of(std::uint32_t c) {
  return (c >> 8) & 0xFF;
}
constexpr std::uint32_t b_of(std::uint32_t c) {
  return c & 0xFF;
}
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r << 16) | (g << 8) | b;
}

template <class F>
std::uint32_t each_channel(std::uint32_t c, F f) {
  return rgb(f(r_of(c)), f(g_of(c)), f(b_of(c)));
}

// A bar whose colour is this close to the page's background does not show.
constexpr std::uint32_t kUnseenBar = 48;

std::uint32_t distance(std::uint32_t a, std::uint32_t b) {
  auto d = [](std::uint32_t x, std::uint32_t y) { return x > y ? x - y : y - x; };
  return d(r_of(a), r_of(b)) + d(g_of(a), g_of(b)) + d(b_of(a), b_of(b));
}

}  // namespace

std::uint32_t index_colour(const palette::Palette& palette, std::uint32_t i) {
  if (i < 16) return palette.ansi[i];
  if (i < 232) {
    std::uint32_t n = i - 16;
    auto level = [](std::uint32_t l) { return l == 0 ? 0u : 55 + 40 * l; };
    return rgb(level(n / 36), level((n / 6) % 6), level(n % 6));
  }
  if (i < 256) {
    std::uint32_t grey = 8 + 10 * (i - 232);
    return rgb(grey, grey, grey);
  }
  if (i == kSlotBackground) return palette.theme->background();
  return palette.theme->foreground();
}

ColourTable::ColourTable(const palette::Palette& palette, SlotLookup lookup)
    : palette_(palette),
      lookup_(std::move(lookup)),
      theme_fg_(palette.theme->foreground()),
      theme_bg_(palette.theme->background()) {
  auto bg = lookup_(kSlotBackground);
  bg_set_ = bg.has_value();
  table_[kSlotBackground] = bg.value_or(palette.theme->background());
  known_[kSlotBackground] = true;
}

void ColourTable::resolve(std::uint32_t i) const {
  table_[i] = lookup_(i).value_or(index_colour(palette_, i));
  known_[i] = true;
}

std::uint32_t ColourTable::foreground_of(Colour fg, bool bold) const {
  switch (fg.kind) {
    case Colour::Kind::Rgb:
      return fg.value & 0xFFFFFF;
    case Colour::Kind::Index:
      return index(bold && fg.value < 8 ? fg.value + 8 : fg.value);
    case Colour::Kind::Default:
      break;
  }
  return index(kSlotForeground);
}

std::uint32_t ColourTable::background_of(Colour bg) const {
  switch (bg.kind) {
    case Colour::Kind::Rgb:
      return bg.value & 0xFFFFFF;
    case Colour::Kind::Index:
      return index(bg.value);
    case Colour::Kind::Default:
      break;
  }
  return bg_set_ ? table_[kSlotBackground] : frame::kDefaultBackground;
}

frame::Cell ColourTable::paint(Colour fg_colour, Colour bg_colour, const Attrs& a) const {
  std::uint32_t fg = foreground_of(fg_colour, a.bold);
  std::uint32_t bg = background_of(bg_colour);
  const bool default_fg = fg_colour.kind == Colour::Kind::Default;

  if (a.dim) {
    fg = each_channel(fg, [](std::uint32_t c) { return std::max(c * 55 / 100, 12u); });
    if (default_fg && r_of(fg) + g_of(fg) + b_of(fg) < 80) fg = 0x8C8C8C;
  }
  if (a.bold)
    fg = each_channel(fg, [](std::uint32_t c) { return std::min(c + (255 - c) * 90 / 255, 255u); });
  if (a.inverse) {
    // The text takes the background and the background the text, as any
    // terminal draws it; the background that comes out is sent as it is, so
    // the bar shows on any page colour. Colours too close to tell apart would
    // swap into a cell that looks like plain text: they take the theme's
    // reverse look instead. So does a bar of nearly the page's own colour
    // (black text inverted on a theme whose black is its background).
    const std::uint32_t under = bg == frame::kDefaultBackground ? table_[kSlotBackground] : bg;
    if (distance(fg, under) < 90) {
      fg = theme_bg_;
      bg = theme_fg_;
    } else {
      bg = fg;
      fg = under;
      if (distance(bg, theme_bg_) < kUnseenBar) {
        bg = theme_fg_;
        if (distance(fg, theme_fg_) < 90) fg = theme_bg_;
      }
    }
  } else if (bg != frame::kDefaultBackground && r_of(bg) < 42 && g_of(bg) < 42 && b_of(bg) < 42) {
    // A near-black background a program chose takes the page's own.
    bg = frame::kDefaultBackground;
  }

  std::uint16_t flags = 0;
  if (a.bold) flags |= frame::cell::kBold;
  if (a.italic) flags |= frame::cell::kItalic;
  if (a.underline) flags |= frame::cell::kUnderline;
  if (a.strike) flags |= frame::cell::kStrike;
  if (a.dim) flags |= frame::cell::kDim;
  if (a.hidden) flags |= frame::cell::kInvisible;
  return frame::Cell{' ', fg, bg, flags};
}

}  // namespace vsl_term::engine
