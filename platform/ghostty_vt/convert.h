#pragma once
// Conversions from the emulator core's stored form to the kit's own types.
#include "platform/ghostty_vt/terminal.h"
#include "vt/cell.h"

namespace ghostty_vt::detail {

inline Colour colour_of(vt::Colour c) {
  switch (c.kind()) {
    case vt::Colour::Kind::Indexed:
      return Colour::palette(c.index());
    case vt::Colour::Kind::Rgb:
      return Colour::direct(c.rgb());
    case vt::Colour::Kind::Default:
      break;
  }
  return {};
}

// The style of a cell from its colours and attribute bits; the underline
// colour is the caller's to add.
inline Style style_of(vt::Colour fg, vt::Colour bg, std::uint16_t attrs) {
  namespace a = vt::attr;
  Style s;
  s.fg = colour_of(fg);
  s.bg = colour_of(bg);
  s.bold = attrs & a::bold;
  s.faint = attrs & a::dim;
  s.italic = attrs & a::italic;
  s.blink = attrs & a::blink;
  s.inverse = attrs & a::inverse;
  s.invisible = attrs & a::hidden;
  s.strikethrough = attrs & a::strike;
  s.overline = attrs & a::overline;
  s.underline = static_cast<Underline>((attrs & a::underline_mask) >> a::underline_shift);
  return s;
}

inline Wide wide_of(const vt::Cell& cell) {
  switch (cell.width()) {
    case vt::Width::Wide:
      return Wide::Wide;
    case vt::Width::Spacer:
      return Wide::SpacerTail;
    case vt::Width::LeadingSpacer:
      return Wide::SpacerHead;
    case vt::Width::Narrow:
      break;
  }
  return Wide::Narrow;
}

}  // namespace ghostty_vt::detail
