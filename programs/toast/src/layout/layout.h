#pragma once
// The pure geometry of the card stack: where each card goes for a corner,
// where the buttons sit inside a card and which part of a card a point hits.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace toast::layout {

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool contains(std::int64_t x, std::int64_t y) const {
    return left <= x && x < right && top <= y && y < bottom;
  }
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// Nearest whole number, halves away from zero, clamped to 32 bits, NaN 0.
std::int32_t round_i32(double v);
// floor(v + 0.5), clamped to 32 bits, NaN 0.
std::int32_t round_up_half(double v);

enum class Part : std::uint8_t { None = 0, Close = 1, Body = 2, Button = 3 };
struct Hit {
  Part part = Part::None;
  std::size_t index = 0;  // for Button
  bool operator==(const Hit&) const = default;
};

struct Slot {
  double x = 0, y = 0, width = 0, height = 0;
  double alpha = 0;
  double scale = 1;
  std::int32_t z = 0;
  bool blank = false;
};

struct Arrangement {
  bool scrolling = false;
  std::uint64_t first = 0;
  std::vector<Slot> slots;
  std::uint64_t after = 0;
  std::uint64_t max_first = 0;
  std::optional<Rect> clear_all;
};

struct ArrangeInput {
  std::string_view corner;
  Rect work;
  std::uint64_t shown = 3;
  std::uint64_t depth = 2;
  double scale_step = 0.05, fade_step = 0.22;
  std::int32_t width = 340, gap = 8, margin = 20, peek = 12, pill = 30;
  std::span<const std::int32_t> heights;
  bool expanded = false;
  bool scrolling = false;
  std::uint64_t first = 0;
};

Arrangement arrange(const ArrangeInput& in);
std::vector<Rect> button_rects(std::int32_t card_width, std::int32_t card_height,
                               std::span<const std::int32_t> label_widths, double scale);
Hit hit_part(std::int64_t x, std::int64_t y, const Rect& close, std::span<const Rect> buttons);

}  // namespace toast::layout
