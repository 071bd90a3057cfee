#pragma once
// How the library engine turns a cell's style into the colours and flags of
// a frame, on the keeper's dark or light palette: bright bold colours, dim
// and bold on dark and light palettes, inverse video, and
// backgrounds that stand for the page's own.
#include <cstdint>

#include "platform/ghostty_vt/terminal.h"
#include "term/frame.h"
#include "term/keeper_palette.h"

namespace vsl_term::ghostty {

struct Paint {
  const ghostty_vt::ColourTable& colours;  // the 256 colours with the program's changes
  std::uint32_t foreground;                // the terminal's current foreground
  // The frame's default background: a colour the program chose, or the
  // default colour marker.
  std::uint32_t background;
  const palette::keeper::Palette& palette;

  // Foreground, background and flags of one cell (the selection bit aside;
  // the code point is left as a space).
  frame::Cell cell(const ghostty_vt::Style& style) const;
};

}  // namespace vsl_term::ghostty
