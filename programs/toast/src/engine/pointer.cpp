// Pointer input: hovering, pressing, clicking, swiping, scrolling and collapsing.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/engine.h"

namespace toast::engine {
namespace {

using Point = std::pair<std::int32_t, std::int32_t>;

// Never less than 1 ms, so drag_to can divide by the result even when two events carry the same
// time: 12 px in 0 ms counts as 12 px per ms.
double ms_since(Instant then, Instant now) {
  return std::max(std::chrono::duration<double, std::milli>(now - then).count(), 1.0);
}

layout::Hit part_at(const CardWin& w, std::int32_t x, std::int32_t y) {
  return layout::hit_part(x, y, w.close, w.buttons);
}

}  // namespace

void Ui::hover_start(Instant now) {
  leave_at.reset();
  if (!hovered) {
    hovered = true;
    scrolling = false;
    relayout(now);
  }
}

void Ui::collapse(Instant now) {
  leave_at.reset();
  grace_until.reset();
  if (hovered) {
    hovered = false;
    scrolling = false;
    relayout(now);
  }
}

// During the grace period that a swipe starts, the collapse is put off: leave_at is set, and frame
// calls collapse once that time has come.
void Ui::leave(Instant now) {
  if (grace_until && *grace_until > now) {
    leave_at = grace_until;
    return;
  }
  collapse(now);
}

// dx and dy run from the press point, while v covers the stretch since the last accepted move,
// because update shifts press_time and last_point forward. 30 px after 10 ms gives 3 px per ms.
void Ui::drag_to(Point point, Instant now) {
  if (!press_time || point == last_point) return;
  auto it = windows.find(pressed);
  const double v = double(point.first - last_point.first) / ms_since(*press_time, now);
  const double dx = double(point.first) - press_point.first, dy = double(point.second) - press_point.second;
  auto update = [&] {
    press_time = now;
    velocity = v;
    last_point = point;
  };
  // The direction is fixed once, when the larger of |dx| and |dy| passes the slop; a tie counts as
  // horizontal. press_point stays put, so the next move applies the full distance.
  if (drag_mode == DragMode::Undecided) {
    if (std::max(std::abs(dx), std::abs(dy)) > motion.drag_slop * scale) {
      if (std::abs(dy) > std::abs(dx))
        drag_mode = hovered && scrolling && max_first > 0 ? DragMode::Scroll : DragMode::Vertical;
      else
        drag_mode = DragMode::Horizontal;
      press_time = now;
      last_point = point;
    }
    return;
  }
  if (it == windows.end()) return;
  CardWin& w = it->second;
  // Equal start and end frames with zero durations keep the card at f. w.target still holds the
  // slot it came from.
  auto hold = [&](Frame f) {
    w.dragged = true;
    w.anim.from = w.anim.to = f;
    w.anim.start = now;
    w.anim.duration = w.anim.alpha_duration = Span::zero();
  };
  if (drag_mode == DragMode::Horizontal) {
    Frame f = w.target;
    f.x += dx;
    f.opacity = w.target.opacity * std::max(1 - std::abs(dx) / (motion.swipe_fade * scale), motion.swipe_min_alpha);
    hold(f);
    update();
  } else if (drag_mode == DragMode::Vertical) {
    Frame f = w.target;
    f.y += motion.rubber * dy;
    hold(f);
    update();
  } else {
    if (w.dragged) let_go(pressed, now);
    // n counts whole steps since the press, rounded toward zero, and steps is what has been
    // applied. With 40 px per step, dy of 95 gives n = 2; if steps is 1, first moves by 1, or by
    // -1 in a top corner.
    const std::int64_t n = static_cast<std::int64_t>(std::trunc(dy / (scale * motion.scroll_step)));
    if (n == steps) return;
    const std::int64_t change = (n - steps) * (top() ? -1 : 1);
    const std::int64_t base = scrolling ? static_cast<std::int64_t>(first) : static_cast<std::int64_t>(max_first);
    first = static_cast<std::uint64_t>(std::clamp<std::int64_t>(base + change, 0, static_cast<std::int64_t>(max_first)));
    scrolling = true;
    steps = n;
    update();
    relayout(now);
  }
}

// x and y are relative to the window. The outcome is gathered in click, swipe and clear_click
// under ui_mu_ and acted on after the block has released it, so click and dismiss_all start
// without that lock.
bool Engine::mouse(Surface& s, std::uint64_t serial, std::uint8_t kind, std::int32_t x, std::int32_t y,
                   Instant now) {
  enum { Moved = 0, Exited = 1, Down = 2, Up = 3, Secondary = 4 };
  std::optional<layout::Hit> click;
  bool swipe = false, clear_click = false;
  {
    std::lock_guard lock(ui_mu_);
    Ui& u = ui_;
    auto it = u.windows.find(serial);
    if (it == u.windows.end()) return false;
    CardWin& w = it->second;
    if (w.leaving) {
      if (kind == Exited && u.hot == serial) u.hot = 0;
      return false;
    }
    // Screen coordinates, because a dragged card moves along with the pointer and x and y alone
    // would hide the distance covered.
    const Point p{w.placed.left + x, w.placed.top + y};
    // An exit can also mean a step onto a neighbouring card, so the real cursor decides; an
    // unknown position counts as gone.
    auto pointer_gone = [&] {
      auto c = s.cursor();
      return !c || !u.in_area(*c);
    };

    if (serial == kClear) {
      switch (kind) {
        case Moved:
          if (u.in_area(p)) {
            if (w.moved) {
              w.hover = {layout::Part::Body, 0};
            } else if (w.pointer_seen) {
              // The clear-all element can slide in under a resting pointer, so it reacts after a
              // real move of 2 px, counted as |dx| + |dy|. From (100, 50), (101, 51) is enough and
              // (101, 50) is not.
              const auto d = std::abs(p.first - w.pointer_seen->first) + std::abs(p.second - w.pointer_seen->second);
              if (d >= 2) w.hover = {layout::Part::Body, 0}, w.moved = true;
              else w.hover = {};
            } else {
              w.pointer_seen = p;
              w.hover = {};
            }
            u.hover_start(now);
            u.hot = kClear;
          } else {
            w.hover = {};
            if (u.hot == kClear) u.hot = 0;
          }
          break;
        case Exited:
          w.hover = {}, w.pressed = {};
          // If another card is already hot, the pointer has moved on to it and this exit must not
          // collapse the stack.
          if (u.hot == kClear || u.hot == 0) {
            if (pointer_gone()) u.leave(now);
            u.hot = 0;
          }
          break;
        case Down: w.pressed = w.moved ? layout::Hit{layout::Part::Body, 0} : layout::Hit{}; break;
        case Up:
          clear_click = x >= 0 && x < w.width && y >= 0 && y < w.height && w.pressed.part == layout::Part::Body;
          w.pressed = {};
          break;
        default: w.pressed = {};
      }
    } else {
      const bool dragging = u.press_time && u.pressed == serial;
      switch (kind) {
        case Moved:
          if (dragging) {
            u.hover_start(now);
            u.drag_to(p, now);
          } else if (u.in_area(p)) {
            u.hover_start(now);
            w.hover = w.blank ? layout::Hit{} : part_at(w, x, y);
            u.hot = serial;
          } else if (u.hot == serial) {
            w.hover = {};
            u.hot = 0;
          }
          break;
        case Exited:
          // A fast drag can outrun the card, so leaving is dealt with at the release.
          if (dragging) return false;
          w.pressed = {}, w.hover = {};
          if (u.hot == serial || u.hot == 0) {
            if (pointer_gone()) u.leave(now);
            u.hot = 0;
          }
          break;
        case Down:
          w.pressed = w.blank ? layout::Hit{} : part_at(w, x, y);
          if (w.pressed.part == layout::Part::Body) {
            u.press_time = now;
            u.pressed = serial;
            u.velocity = 0;
            u.press_point = u.last_point = p;
            u.steps = 0;
            u.drag_mode = DragMode::Undecided;
          }
          break;
        case Up: {
          bool was_drag = false;
          double direction = 0;
          if (dragging) {
            u.press_time.reset();
            was_drag = u.drag_mode != DragMode::Undecided;
            if (u.drag_mode == DragMode::Horizontal) {
              // Distance or speed is enough for a swipe. The sign of the distance wins: -120 px
              // gives -1 whatever the speed, whose sign counts at distance 0.
              const double dist = double(p.first) - u.press_point.first;
              if (std::abs(dist) > u.motion.swipe_distance * u.scale ||
                  std::abs(u.velocity) > u.motion.swipe_speed * u.scale) {
                swipe = true;
                direction = dist != 0 ? (dist > 0 ? 1 : -1) : (u.velocity > 0 ? 1 : -1);
              }
            }
            if (!swipe) u.let_go(serial, now);
          }
          if (!was_drag && x >= 0 && x < w.width && y >= 0 && y < w.height && !w.blank) {
            const layout::Hit h = part_at(w, x, y);
            if (h.part != layout::Part::None && h == w.pressed) click = h;
          }
          w.pressed = {};
          if (swipe) {
            // The card is taken out of order before relayout so that the rest can close the gap,
            // and the grace period keeps the stack open while cards shift under the pointer.
            exit(w, true, u.corner, u.motion, now, direction, u.scale);
            std::erase(u.order, serial);
            if (u.hovered) u.grace_until = now + u.motion.leave_grace;
            u.relayout(now);
          }
          if (dragging && !u.in_area(p)) {
            u.hot = 0;
            u.leave(now);
          }
          break;
        }
        case Secondary:
          if (!w.blank) click = layout::Hit{layout::Part::Close, 0};
          break;
        default: break;
      }
    }

    // Redraw: the window under the event shows its hover and press state.
    auto again = u.windows.find(serial);
    if (again != u.windows.end()) {
      CardWin& cw = again->second;
      const bool hot = u.hot == serial;
      const bool changed = cw.hot != hot;
      cw.hot = hot;
      if ((kind == Moved || kind == Exited || changed) && cw.drawn_blank != 2) s.draw(look(cw));
    }
    u.apply(s, now);
  }
  if (swipe) return this->click(serial, {layout::Part::Close, 0});
  if (click) return this->click(serial, *click);
  if (clear_click) return dismiss_all();
  return false;
}

// Returns true when the stack moved. last_wheel is set before the clamp, so a notch at either end
// also starts the waiting time. If max_first allows, first = 3 becomes 2 on a down notch in a
// bottom corner and 4 in a top one.
bool Engine::wheel(Surface& s, bool down, Instant now) {
  std::lock_guard lock(ui_mu_);
  Ui& u = ui_;
  if (!u.scrolling || !u.hovered || u.max_first == 0 || u.press_time) return false;
  if (u.last_wheel && now - *u.last_wheel < u.motion.wheel_interval) return false;
  u.last_wheel = now;
  std::int64_t step = down ? -1 : 1;
  if (u.top()) step = -step;
  const std::uint64_t before = u.first;
  u.first = static_cast<std::uint64_t>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(u.first) + step, 0, static_cast<std::int64_t>(u.max_first)));
  if (u.first == before) return false;
  u.scrolling = true;
  u.relayout(now);
  u.apply(s, now);
  return true;
}

// Polls the cursor to notice a departure that came with no exit event. An unknown cursor changes
// nothing, and a press suspends the check. During grace the deadline is noted once, and coming
// back inside clears it.
void Engine::frame(Surface& s, Instant now) {
  std::lock_guard lock(ui_mu_);
  Ui& u = ui_;
  if (u.hovered && !u.press_time) {
    if (auto c = s.cursor()) {
      if (u.in_area(*c)) {
        u.leave_at.reset();
      } else if (!u.leave_at) {
        if (auto it = u.windows.find(u.hot); it != u.windows.end()) {
          it->second.hot = false;
          it->second.hover = {};
          if (it->second.drawn_blank != 2) s.draw(look(it->second));
        }
        u.hot = 0;
        if (u.grace_until && *u.grace_until > now) u.leave_at = u.grace_until;
        else u.collapse(now);
      }
    }
  }
  if (u.leave_at && now >= *u.leave_at) u.collapse(now);
  u.apply(s, now);
}

}  // namespace toast::engine
