// Targets and animations of the card windows.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace toast::engine {
namespace {

// Rounds a scaled length to whole pixels, halves upwards for positive values: 12.5 gives 13. The
// clamp comes before the cast because converting an out-of-range double is undefined, and NaN is
// caught first because the clamp would let it through.
std::int32_t setting(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(v + 0.5), -2147483648.0, 2147483647.0));
}

}  // namespace

// Arranges the cards, then aims each window at its slot. Every serial in `order` needs an entry in
// `windows`, or at() throws.
void Ui::relayout(Instant now) {
  std::vector<std::int32_t> heights;
  heights.reserve(order.size());
  for (auto s : order) heights.push_back(windows.at(s).height);
  layout::ArrangeInput in;
  in.corner = corner;
  in.work = work_area;
  in.shown = motion.shown;
  in.depth = motion.depth;
  in.scale_step = motion.scale_step;
  in.fade_step = motion.fade_step;
  in.width = setting(340 * scale);
  in.gap = setting(8 * scale);
  in.margin = setting(20 * scale);
  in.peek = setting(motion.peek * scale);
  in.pill = config.clear_all ? setting(30 * scale) : 0;
  in.heights = heights;
  in.expanded = hovered;
  in.scrolling = scrolling;
  in.first = first;
  layout::Arrangement a = layout::arrange(in);
  // The scroll state goes in as a wish and comes back as arrange() settled it, so the next call
  // starts from the settled values.
  scrolling = a.scrolling;
  first = a.first;
  max_first = a.max_first;
  clear_slot = a.clear_all;

  bool any = false;
  layout::Rect u;
  for (const auto& s : a.slots) {
    layout::Rect r;
    r.left = layout::round_i32(s.x);
    r.top = layout::round_i32(s.y);
    // Added in 64 bits, so a large left edge plus a width can't overflow before the clamp.
    r.right = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{r.left} + std::max(layout::round_i32(s.width), 1), INT32_MIN, INT32_MAX));
    r.bottom = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{r.top} + std::max(layout::round_i32(s.height), 1), INT32_MIN, INT32_MAX));
    if (!any) u = r, any = true;
    else u = {std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right), std::max(u.bottom, r.bottom)};
  }
  if (clear_slot) {
    const auto& c = *clear_slot;
    if (!any) u = c;  // an empty union is (0,0,0,0); with a slot the union takes its edges
    else u = {std::min(u.left, c.left), std::min(u.top, c.top), std::max(u.right, c.right), std::max(u.bottom, c.bottom)};
  }
  area = u;

  const std::size_t n = std::min(order.size(), a.slots.size());
  for (std::size_t i = 0; i < n; ++i) {
    CardWin& w = windows.at(order[i]);
    const layout::Slot& s = a.slots[i];
    w.target = {s.x, s.y, s.width, s.height, s.alpha};
    w.z = s.z;
    w.blank = s.blank;
    // A dragged card keeps its animation but has its new target stored, which let_go() uses later.
    if (w.dragged) continue;
    if (w.appearing) {
      w.appearing = false;
      const double e = motion.enter_scale, dir = direction();
      const Frame& t = w.target;
      // A card 340 wide at scale 1 starts 340 * 0.96 = 326.4 wide, 6.8 + 60 = 66.8 to the right of
      // its slot in a right-hand corner. In a top corner the bottom edges line up, otherwise the
      // top edges.
      Frame from{t.x + (t.width - e * t.width) / 2 + dir * motion.enter_offset * scale,
                 top() ? t.y + t.height - e * t.height : t.y, e * t.width, e * t.height, 0};
      w.anim = start_move(from, w.target, motion, now);
    } else if (!(w.anim.to == w.target)) {
      // Starts from the frame showing now, so a change of target mid-move causes no jump. An
      // unchanged target leaves the running move alone.
      w.anim = start_move(w.anim.at(now), w.target, motion, now);
    }
  }
}

// `direction` steers a swipe only; otherwise the side comes from `corner`. The serial must be out
// of `order` before the next relayout(), which would otherwise aim the window back at its slot.
void exit(CardWin& w, bool swipe, const std::string& corner, const config::Motion& m, Instant now,
          double direction, double scale) {
  const Frame c = w.anim.at(now);
  Frame end;
  if (swipe) {
    end = {c.x + scale * direction * m.swipe_out, c.y, c.width, c.height, 0};
  } else {
    const bool top = corner == "top-left" || corner == "top-right";
    const double dir = corner == "top-left" || corner == "bottom-left" ? -1 : 1;
    const double w2 = c.width * m.enter_scale, h2 = c.height * m.enter_scale;
    end = {c.x + (c.width - w2) / 2 + scale * dir * m.exit_offset, top ? c.y + c.height - h2 : c.y, w2, h2, 0};
  }
  w.anim.curve = m.fade_ease;
  w.anim.alpha_curve = {0, 0, 1, 1};
  w.anim.from = c;
  w.anim.to = end;
  w.anim.start = now;
  // With the defaults the move takes 336 ms and the fade three quarters of that, 252 ms, so the
  // card is invisible before it stops.
  w.anim.duration = scaled(m.duration, m.exit_factor);
  w.anim.alpha_duration = scaled(w.anim.duration, 0.75);
  w.leaving = true;
  w.appearing = false;
  w.dragged = false;
  w.hover = {};
  w.pressed = {};
}

void Ui::let_go(std::uint64_t serial, Instant now) {
  auto it = windows.find(serial);
  // An unknown serial or a card no longer dragged, for instance after exit(), is ignored.
  if (it == windows.end() || !it->second.dragged) return;
  CardWin& w = it->second;
  w.dragged = false;
  w.anim = start_move(w.anim.at(now), w.target, motion, now);
}

}  // namespace toast::engine
