#pragma once
// Everything the surface needs to paint one card window (or the clear-all element).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/palette.h"
#include "layout/layout.h"
#include "note/image.h"

namespace toast::engine {

struct ClearAllParts {
  layout::Rect label_rect, count_rect, mark_rect;
  std::uint64_t count = 0;
};

struct Look {
  std::optional<double> glass;
  std::optional<ClearAllParts> clear_all;
  layout::Hit hover;
  std::string title, body;
  std::vector<std::string> labels;
  std::vector<layout::Rect> buttons;
  std::uint64_t serial = 0;
  std::uint64_t lines = 0;
  std::optional<note::Image> thumb;
  layout::Rect thumb_rect;
  double scale = 1;
  layout::Rect close;
  std::int32_t width = 0, height = 0, radius = 0;
  std::array<config::Colour, 4> accents{};
  config::Colour background = 0, foreground = 0, muted = 0, border = 0, mark = 0, hover_fill = 0,
                 secondary_fill = 0, primary_fill = 0, primary_hover = 0, primary_text = 0, tint = 0;
  bool dark = false, stripe = false, hovered = false, clickable = false, blank = false;
  std::uint8_t kind = 0;
};

struct CardWin;
// Resolves a window into its look; changes nothing.
Look look(const CardWin& w);

}  // namespace toast::engine
