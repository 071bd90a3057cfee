#include "term/ghostty_colour.h"

#include <algorithm>
#include <cstdlib>

namespace vsl_term::ghostty {

namespace {

struct Channels {
  int r, g, b;
};

Channels split(std::uint32_t c) {
  return {static_cast<int>(c >> 16 & 0xFF), static_cast<int>(c >> 8 & 0xFF),
          static_cast<int>(c & 0xFF)};
}
std::uint32_t join(Channels c) {
  return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 |
         static_cast<std::uint32_t>(c.b);
}

template <class F>
std::uint32_t each(std::uint32_t c, F f) {
  Channels ch = split(c);
  return join({f(ch.r), f(ch.g), f(ch.b)});
}

bool near_black(std::uint32_t c, int below) {
  Channels ch = split(c);
  return ch.r < below && ch.g < below && ch.b < below;
}

// A bar whose colour is this close to the page's background does not show.
constexpr int kUnseenBar = 48;

int distance(std::uint32_t a, std::uint32_t b) {
  Channels x = split(a), y = split(b);
  return std::abs(x.r - y.r) + std::abs(x.g - y.g) + std::abs(x.b - y.b);
}

std::uint32_t brighten(std::uint32_t c, bool dark) {
  if (dark) return each(c, [](int v) { return std::min(255, v + (255 - v) * 90 / 255); });
  return each(c, [](int v) { return v - v * 90 / 255; });
}

}  // namespace

frame::Cell Paint::cell(const ghostty_vt::Style& style) const {
  using Kind = ghostty_vt::Colour::Kind;
  const bool dark = palette.dark;
  const std::uint32_t theme_bg = palette.bg.packed(), theme_fg = palette.fg.packed();

  const bool fg_default = style.fg.kind == Kind::None;
  std::uint32_t fg = foreground;
  if (style.fg.kind == Kind::Palette)
    fg = colours[style.bold && style.fg.index < 8 ? style.fg.index + 8 : style.fg.index];
  else if (style.fg.kind == Kind::Rgb)
    fg = style.fg.rgb;

  std::uint32_t bg = background;
  if (style.bg.kind == Kind::Palette)
    bg = colours[style.bg.index];
  else if (style.bg.kind == Kind::Rgb)
    bg = style.bg.rgb;

  if (style.faint) {
    if (dark) {
      fg = each(fg, [](int v) { return std::max(v * 55 / 100, 12); });
      Channels ch = split(fg);
      if (fg_default && ch.r + ch.g + ch.b < 80) fg = 0x8C8C8C;
    } else {
      const Channels b = split(theme_bg);
      Channels ch = split(fg);
      fg = join({(55 * ch.r + 45 * b.r) / 100, (55 * ch.g + 45 * b.g) / 100,
                 (55 * ch.b + 45 * b.b) / 100});
    }
  }
  if (style.bold) fg = brighten(fg, dark);

  if (style.inverse) {
    // The text takes the background and the background the text, as any
    // terminal draws it; the background that comes out is sent as it is, so
    // the bar shows on any page colour. Colours too close to tell apart would
    // swap into a cell that looks like plain text: they take the palette's
    // reverse look instead. So does a bar of nearly the page's own colour
    // (black text inverted on a palette whose black is its background).
    const std::uint32_t under = bg == frame::kDefaultBackground ? theme_bg : bg;
    if (distance(fg, under) < 90) {
      fg = theme_bg;
      bg = theme_fg;
    } else {
      bg = fg;
      fg = under;
      if (distance(bg, theme_bg) < kUnseenBar) {
        bg = theme_fg;
        if (distance(fg, theme_fg) < 90) fg = theme_bg;
      }
    }
  } else if (bg != frame::kDefaultBackground && (bg == theme_bg || (dark && near_black(bg, 42)))) {
    // The palette's own background, or a near-black one on a dark palette,
    // takes the page's own.
    bg = frame::kDefaultBackground;
  }

  std::uint16_t flags = 0;
  if (style.bold) flags |= frame::cell::kBold;
  if (style.italic) flags |= frame::cell::kItalic;
  if (style.underline != ghostty_vt::Underline::None) flags |= frame::cell::kUnderline;
  if (style.strikethrough) flags |= frame::cell::kStrike;
  if (style.faint) flags |= frame::cell::kDim;
  if (style.invisible) flags |= frame::cell::kInvisible;
  return frame::Cell{.code = ' ', .fg = fg & 0xFFFFFF, .bg = bg, .flags = flags};
}

}  // namespace vsl_term::ghostty
