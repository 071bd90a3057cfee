/*
 * Computes card, button and clear-all positions from plain numbers, with no window calls and no
 * state kept between calls. arrange walks away from the chosen corner with a running offset: first
 * a pile of cards before the visible range, then the full cards, then a pile of those after it.
 * The clear-all rectangle comes last because it has to lie beyond all slots. button_rects works
 * inside a single card, and hit_part expects its point in the same coordinates as the rectangles
 * it is given.
 */
#include "layout/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace toast::layout {

namespace {
std::int32_t clamp32(double v) {
  // Tested first because clamp lets NaN through and converting it to an integer is undefined.
  // Values out of range stop at the limits, so 1e12 gives 2147483647.
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp<double>(v, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

std::int32_t round_i32(double v) { return clamp32(std::round(v)); }
// Differs from round_i32 for negative halves: -2.5 becomes -2 here and -3 there, while 2.5 gives 3
// in both.
std::int32_t round_up_half(double v) { return clamp32(std::floor(v + 0.5)); }

Arrangement arrange(const ArrangeInput& in) {
  const std::int64_t n = static_cast<std::int64_t>(in.heights.size());
  const bool top = in.corner == "top-left" || in.corner == "top-right";
  const bool left = in.corner == "top-left" || in.corner == "bottom-left";
  const double X = left ? double(in.work.left) + in.margin : double(in.work.right) - in.width - in.margin;
  const double Y = top ? double(in.work.top) + in.margin : double(in.work.bottom) - in.margin;

  Arrangement a;
  a.slots.resize(static_cast<std::size_t>(n));
  bool want_clear = false;
  if (!in.expanded) {
    // The last cards stay open, at least one even if shown is 0. Five cards with shown = 3 give
    // first = 2, so cards 0 and 1 form the pile at the corner.
    a.first = static_cast<std::uint64_t>(std::max<std::int64_t>(n - std::max<std::int64_t>(in.shown, 1), 0));
  } else if (n >= 2) {
    want_clear = in.pill > 0;
    const double avail = std::max<double>(
        double(in.work.bottom) - in.work.top - 2.0 * in.margin - (in.pill > 0 ? in.pill + in.gap : 0), 0);
    double total = double(n - 1) * in.gap;
    std::int32_t tallest = 0;
    for (auto h : in.heights) total += h, tallest = std::max(tallest, h);
    if (total > avail) {
      const double pitch = double(tallest) + in.gap;
      std::int64_t rows;
      if (pitch <= 0) {
        rows = n;
      } else {
        // Keeps room for a pile at both ends. With avail 800, gap 10, tallest 90, peek 8 and depth
        // 2, (810 - 2 * (16 + 100)) / 100 = 5.78, so 5 rows. Twelve cards then give max_first = 7,
        // and first = 3 leaves 4 after.
        rows = static_cast<std::int64_t>(
            std::floor((avail + in.gap - 2 * (double(in.peek) * double(in.depth) + pitch)) / pitch));
        rows = std::clamp<std::int64_t>(rows, 1, n);
      }
      a.max_first = static_cast<std::uint64_t>(n - rows);
      a.first = in.scrolling ? std::min(in.first, a.max_first) : a.max_first;
      a.after = static_cast<std::uint64_t>(n - rows) - a.first;
      a.scrolling = true;
    }
  }

  // One pile: cards [start, end) with top card k; toward: toward the corner.
  auto pile = [&](std::int64_t start, std::int64_t end, std::int64_t k, double o, bool toward) {
    const double H = in.heights[static_cast<std::size_t>(k)];
    const std::int64_t L = std::min<std::int64_t>(end - start - 1, static_cast<std::int64_t>(in.depth));
    for (std::int64_t j = start; j < end; ++j) {
      // Cards deeper than depth share one value, so they lie invisible at the back of the pile.
      const std::int64_t d = std::min<std::int64_t>(std::llabs(j - k), static_cast<std::int64_t>(in.depth) + 1);
      const std::int64_t dl = std::min(d, L);
      // With peek 8 and two layers behind, a pile toward the corner puts its top card at 16 and
      // the others at 8 and 0; the other kind uses 0, 8 and 16.
      const double p = toward ? double(L - dl) * in.peek : double(dl) * in.peek;
      Slot& s = a.slots[static_cast<std::size_t>(j)];
      double height;
      if (d > static_cast<std::int64_t>(in.depth)) {
        s.alpha = 0, height = H, s.blank = true;
      } else {
        s.alpha = std::max(1 - in.fade_step * double(d), 0.0);
        height = d == 0 ? in.heights[static_cast<std::size_t>(j)] : H;
        s.blank = d != 0;
      }
      s.scale = std::max(1 - in.scale_step * double(d), 0.0);
      s.height = s.scale * height;
      s.width = s.scale * in.width;
      s.x = X + (in.width - s.scale * in.width) / 2;
      s.y = top ? Y + o + p : Y - o - p - height;
      // Scaling shrinks a card toward its upper edge. Where the pile shows at the top, the card is
      // moved down so its lower edge stays put: height 100 at scale 0.95 moves by 5.
      if ((toward && top) || (!toward && !top)) s.y += height - s.scale * height;
      s.z = static_cast<std::int32_t>(40 - d);
    }
    return double(L) * in.peek + H;
  };

  double o = 0;
  const std::int64_t first = static_cast<std::int64_t>(a.first), after = static_cast<std::int64_t>(a.after);
  if (first > 0) o = pile(0, first, first - 1, o, true) + in.gap;
  for (std::int64_t i = first, z = 60; i < n - after; ++i, ++z) {
    Slot& s = a.slots[static_cast<std::size_t>(i)];
    const double h = in.heights[static_cast<std::size_t>(i)];
    s.x = X, s.width = in.width, s.height = h;
    s.y = top ? Y + o : Y - o - h;
    s.alpha = 1, s.scale = 1, s.blank = false, s.z = static_cast<std::int32_t>(z);
    o += h + in.gap;
  }
  if (after > 0) pile(n - after, n, n - after, o, false);

  if (want_clear && !a.slots.empty()) {
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    for (const Slot& s : a.slots) {
      // Rounded the same way as in Ui::apply, so the gap is measured from the edges as drawn. In a
      // bottom corner, lo = 500, gap 10 and pill 30 give a top of 460.
      const std::int64_t y = round_i32(s.y), h = std::max(round_i32(s.height), 1);
      lo = std::min(lo, y), hi = std::max(hi, y + h);
    }
    Rect r;
    r.top = static_cast<std::int32_t>(top ? hi + in.gap : lo - in.gap - in.pill);
    r.left = static_cast<std::int32_t>(X);
    r.right = static_cast<std::int32_t>(X + in.width);
    r.bottom = r.top + in.pill;
    a.clear_all = r;
  }
  return a;
}

std::vector<Rect> button_rects(std::int32_t card_width, std::int32_t card_height,
                               std::span<const std::int32_t> label_widths, double scale) {
  std::vector<Rect> out;
  if (label_widths.empty()) return out;
  const std::int64_t pad = round_up_half(12 * scale), gap = round_up_half(8 * scale),
                     height = round_up_half(26 * scale), min_w = round_up_half(64 * scale);
  std::vector<std::int64_t> widths;
  std::int64_t sum = 0;
  for (auto w : label_widths) widths.push_back(std::max<std::int64_t>(w + 2 * pad, min_w)), sum += widths.back();
  // The row stays between the card's left column and its right edge: wider
  // buttons share the room that is left (their labels are cut to fit), a
  // button narrower than its share keeps its width.
  const std::int64_t right = round_up_half(14 * scale), left = round_up_half(40 * scale);
  const std::int64_t n = std::int64_t(widths.size());
  std::int64_t room = card_width - right - left - (n - 1) * gap;
  if (sum > room) {
    std::vector<std::size_t> order(widths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Going from narrow to wide passes unused room on. Widths 64, 150 and 200 with room 270: the
    // first keeps 64 of its 90, and the others get 206 / 2 = 103 each. The order list leaves the
    // buttons in label order.
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return widths[a] < widths[b]; });
    sum = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
      auto& w = widths[order[k]];
      w = std::max<std::int64_t>(std::min(w, room / std::int64_t(order.size() - k)), 1);
      room -= w;
      sum += w;
    }
  }
  const std::int64_t bottom = card_height - pad, top = bottom - height;
  std::int64_t x = card_width - (n - 1) * gap - (right + sum);
  x = std::max<std::int64_t>(x, left);
  for (auto w : widths) {
    out.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(top),
                   static_cast<std::int32_t>(x + w), static_cast<std::int32_t>(bottom)});
    x += w + gap;
  }
  return out;
}

// Close wins where it overlaps a button. Anything else is Body, even a point outside the card, so
// callers that care must check the bounds themselves.
Hit hit_part(std::int64_t x, std::int64_t y, const Rect& close, std::span<const Rect> buttons) {
  if (close.contains(x, y)) return {Part::Close, 0};
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i].contains(x, y)) return {Part::Button, i};
  return {Part::Body, 0};
}

}  // namespace toast::layout
