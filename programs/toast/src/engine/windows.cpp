// Reconciling the card windows with the stack, and pushing frames to the surface.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "engine/engine.h"
#include "text/text.h"

namespace toast::engine {
namespace {

using layout::round_i32;

// A copy of what sync needs from one card, taken under shared_mu_ so that the window work can go
// on after that lock is released.
struct View {
  std::string title, body;
  std::vector<std::string> labels;
  std::uint64_t serial, version;
  std::optional<note::Image> thumbnail;
  note::Style style;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> accent;
  bool clickable, leaving;
  std::uint8_t kind;
};

bool scheme_dark(config::Scheme s, bool os_dark) {
  return s == config::Scheme::Dark || (s == config::Scheme::System && os_dark);
}

// Turns points into pixels, rounding each length by itself. At scale 1 a card without a body is 44
// high, one body line makes it 45 + 17 = 62, and a row of buttons adds 36, giving 98.
void measure(CardWin& w, Surface& s, double scale) {
  auto r = [&](double points) { return round_i32(points * scale); };
  const std::int32_t W = r(340);
  std::uint64_t lines = 0;
  if (!w.body.empty()) {
    lines = s.body_lines(w.body, W - r(40) - r(14));
    lines = std::clamp<std::uint64_t>(lines, 1, 2);
  }
  std::vector<std::int32_t> widths;
  // If one label cannot be measured, all widths become 0 and button_rects falls back to its
  // minimum width. The list keeps one entry per label, so button indexes still match.
  for (const auto& l : w.labels) {
    auto lw = s.label_width(l);
    if (!lw) {
      widths.assign(w.labels.size(), 0);
      break;
    }
    widths.push_back(*lw);
  }
  std::int32_t tw = 0, th = 0;
  const bool thumb = w.thumbnail && w.thumbnail->width() > 0 && w.thumbnail->height() > 0;
  if (thumb) {
    const double pw = w.thumbnail->width(), ph = w.thumbnail->height();
    // The tightest limit sets the factor: 800 x 600 gives min(0.3575, 0.2, 0.5) = 0.2, so 160 x
    // 120. A very flat image could round to 0, hence the lower bound of 1 on both sides.
    const double k = std::min({286 / pw, 120 / ph, 0.5});
    tw = std::max(round_i32(pw * k), 1);
    th = std::max(round_i32(ph * k), 1);
  }
  w.thumb_rect = {};
  if (thumb) {
    w.thumb_rect.left = r(40);
    w.thumb_rect.top = lines > 0 ? r(41) + r(17.0 * double(lines)) : r(40);
    w.thumb_rect.right = w.thumb_rect.left + tw;
    w.thumb_rect.bottom = w.thumb_rect.top + th;
  }
  std::int32_t H = lines > 0 ? r(45) + r(17.0 * double(lines)) : r(44);
  if (thumb) H += th + r(8);
  if (!w.labels.empty()) H += r(36);
  w.lines = lines;
  w.width = W;
  w.height = H;
  w.close.right = W - r(5);
  w.close.left = w.close.right - r(24);
  w.close.top = r(5);
  w.close.bottom = r(24) + r(5);
  // Needs the final H, because the buttons are placed up from the bottom edge.
  w.buttons = layout::button_rects(W, H, widths, scale);
  w.radius = round_i32(w.config.corner_radius * scale);
  w.scale = scale;
}

}  // namespace

// Lays the parts out from left to right and takes the width from where they end. At scale 1, a
// label of 50 and a count of 14 give label 12 to 62, count 68 to 82, mark 91 to 101 and a width of
// 113.
void measure_clear(CardWin& w, std::uint64_t count, Surface& s, double scale) {
  auto r = [&](double points) { return round_i32(points * scale); };
  const std::int32_t pad = r(12), gap = r(6), mark = r(10), H = r(30);
  const std::string label = "Clear all", count_text = "\u00b7 " + std::to_string(count);
  auto width_of = [&](const std::string& t) {
    if (auto lw = s.label_width(t)) return *lw;
    // Estimate for a surface that cannot measure: 7 points for each unit of text::length, so a
    // length of 9 gives 63 px at scale 1.
    return round_i32(double(text::length(t)) * 7 * scale);
  };
  const std::int32_t lw = width_of(label), cw = width_of(count_text);
  ClearAllParts parts;
  parts.label_rect = {pad, 0, lw < 1 ? pad : pad + lw, H};
  parts.count_rect.left = parts.label_rect.right + gap;
  parts.count_rect.right = parts.count_rect.left + (cw < 1 ? 0 : cw);
  parts.count_rect.bottom = H;
  parts.mark_rect.left = parts.count_rect.right + gap + gap / 2;
  parts.mark_rect.right = parts.mark_rect.left + mark;
  parts.mark_rect.bottom = H;
  parts.count = count;
  w.clear_all = parts;
  w.width = parts.mark_rect.right + pad;
  w.height = H;
  w.clickable = true;
  w.title = label;
  w.body = count_text;
  w.radius = round_i32(w.config.corner_radius * scale);
  w.scale = scale;
}

// Works in two phases: copy the shared state under shared_mu_, then bring the windows in line
// under ui_mu_. The two locks are not held together here, and the surface is called in the second
// phase, so slow drawing does not block users of the shared state.
void Engine::sync(Surface& s, Instant now) {
  std::vector<View> views;
  bool need_tick = false, dirty;
  std::uint8_t arrival;
  std::string corner;
  config::Config cfg;
  std::uint64_t gen;
  std::vector<std::uint64_t> confetti;
  {
    std::lock_guard lock(shared_mu_);
    for (const auto& c : shared_.stack.cards) {
      View v;
      v.title = c.note.title;
      v.body = c.note.body;
      for (const auto& a : c.note.actions) v.labels.push_back(a.label);
      v.serial = c.serial;
      v.version = c.version;
      v.thumbnail = c.note.thumbnail;
      v.style = c.style;
      v.accent = c.note.accent;
      v.clickable = static_cast<bool>(c.note.on_click);
      v.leaving = c.leaving_since.has_value();
      v.kind = static_cast<std::uint8_t>(c.note.kind);
      need_tick |= c.deadline.has_value() || v.leaving;
      views.push_back(std::move(v));
    }
    dirty = shared_.dirty;
    arrival = shared_.arrival;
    corner = shared_.options.corner;
    cfg = shared_.config;
    gen = shared_.config_gen;
    confetti = std::exchange(shared_.confetti, {});
    // Cleared in the same locked section that read them, so a change made right after the copy is
    // kept for the next sync.
    shared_.dirty = false;
    shared_.arrival = 0;
  }

  std::lock_guard lock(ui_mu_);
  Ui& u = ui_;
  // The screen and scale are looked up again when something has arrived, so an open stack does not
  // jump to another screen on other updates.
  if (arrival != 0 && !views.empty()) {
    auto [area, scale] = s.work_area(arrival == 2, u.work_area);
    u.work_area = area;
    u.scale = scale;
  }
  u.reduce_motion = s.reduce_motion();
  u.corner = corner;
  u.config = cfg;
  u.motion = cfg.motion;
  u.config_gen = gen;
  u.clear_all = cfg.clear_all;

  bool ask_os = cfg.scheme == config::Scheme::System;
  for (const auto& v : views) ask_os |= v.style && v.style->scheme == config::Scheme::System;
  const bool os_dark = ask_os && s.os_dark();
  u.dark = scheme_dark(cfg.scheme, os_dark);

  // Clears the marks. The loop below sets seen again for cards still in the stack, and those left
  // unmarked are sent out after it. The clear-all window is skipped because apply manages its
  // mark.
  for (auto& [serial, w] : u.windows)
    if (serial != kClear) w.seen = false;

  std::vector<std::uint64_t> order;
  for (const auto& v : views) {
    CardWin w;
    bool fresh = false;
    if (auto it = u.windows.find(v.serial); it != u.windows.end()) {
      w = std::move(it->second);
      u.windows.erase(it);
    } else {
      fresh = true;
      w.config = v.style ? *v.style : cfg;
      w.appearing = true;
      w.seen = true;
      w.serial = v.serial;
      w.drawn_blank = 2;
      w.anim.curve = u.motion.ease;
      w.anim.alpha_curve = u.motion.fade_ease;
      w.anim.start = now;
    }
    bool restyled = false;
    if (v.style && fresh) {
      w.dark = scheme_dark(v.style->scheme, os_dark);
    } else if (v.style) {
      // A card with its own style is compared by value; the others compare the config generation,
      // which changes with the shared config.
      const bool d = scheme_dark(v.style->scheme, os_dark);
      if (!(w.config == *v.style) || w.dark != d) w.config = *v.style, w.dark = d, restyled = true;
    } else if (fresh) {
      w.config_gen = gen, w.dark = u.dark;
    } else if (w.config_gen != gen || w.dark != u.dark) {
      w.config = cfg, w.config_gen = gen, w.dark = u.dark;
      restyled = true;
    }
    if (fresh || restyled || w.version != v.version || w.scale != u.scale) {
      w.title = v.title;
      w.body = v.body;
      w.labels = v.labels;
      w.kind = v.kind;
      w.accent = v.accent;
      w.clickable = v.clickable;
      w.thumbnail = v.thumbnail;
      w.version = v.version;
      measure(w, s, u.scale);
      w.drawn_blank = 2;
      // After a failed create the card goes into neither windows nor order. The next sync finds no
      // window for it and tries again as a fresh card.
      if (fresh && !s.create(v.serial, w.config, w.width, w.height)) continue;
    }
    w.seen = true;
    w.hot = u.hot == v.serial;
    if (v.leaving) {
      // The check keeps a running exit from starting over on each sync.
      if (!w.leaving) exit(w, false, u.corner, u.motion, now, 1, u.scale);
    } else {
      w.leaving = false;
      order.push_back(v.serial);
    }
    u.windows.emplace(v.serial, std::move(w));
  }
  // These cards vanished from the stack without a leaving phase. seen stays false, so apply
  // destroys the window when the exit is done.
  for (auto& [serial, w] : u.windows)
    if (!w.seen && serial != kClear && !w.leaving) exit(w, false, u.corner, u.motion, now, 1, u.scale);

  if (u.hot != 0) {
    auto it = u.windows.find(u.hot);
    if (it != u.windows.end() && it->second.leaving) u.hot = 0;
  }
  // Without this, a press on a card that has gone would stay open, and both wheel and the cursor
  // check in frame stand still during a press.
  if (u.press_time) {
    auto it = u.windows.find(u.pressed);
    if (it == u.windows.end() || it->second.leaving) u.press_time.reset();
  }
  u.order = std::move(order);
  if (u.order.empty()) {
    u.hovered = false;
    u.scrolling = false;
    u.leave_at.reset();
    u.grace_until.reset();
  }
  u.relayout(now);
  if (dirty) u.restack = true;
  u.apply(s, now);

  // Runs after apply, which sets on_screen, so a card first shown in this sync can take part. The
  // origin is the target slot, not the point the animation has reached.
  for (auto serial : confetti) {
    auto it = u.windows.find(serial);
    if (it == u.windows.end() || !it->second.on_screen || it->second.leaving) continue;
    const Frame& t = it->second.target;
    const std::int32_t l = round_i32(t.x), tp = round_i32(t.y);
    s.confetti({l, tp, l + std::max(round_i32(t.width), 1), tp + std::max(round_i32(t.height), 1)});
  }
  if (need_tick != u.timer_on) {
    s.timer(need_tick);
    u.timer_on = need_tick;
  }
}

// Sends the surface what differs from the last values sent, which are kept in the windows and in
// stacked, frames_on and hovered_told. That makes it cheap to call after every event and frame.
// The callers in sync, mouse, wheel and frame hold ui_mu_.
void Ui::apply(Surface& s, Instant now) {
  // The clear-all element follows clear_slot.
  if (clear_slot) {
    auto it = windows.find(kClear);
    if (it == windows.end()) {
      CardWin w;
      w.config = config;
      w.config_gen = config_gen;
      w.dark = dark;
      w.appearing = true;
      w.serial = kClear;
      w.anim.start = now;
      measure_clear(w, order.size(), s, scale);
      // If create fails, nothing is stored and the next apply tries again.
      if (s.create(kClear, w.config, w.width, w.height)) it = windows.emplace(kClear, std::move(w)).first;
    } else {
      CardWin& w = it->second;
      if (w.config_gen != config_gen || w.dark != dark) {
        w.config = config, w.config_gen = config_gen, w.dark = dark;
        measure_clear(w, order.size(), s, scale);
        w.drawn_blank = 2;
      } else if (!w.clear_all || w.clear_all->count != order.size() || w.scale != scale) {
        measure_clear(w, order.size(), s, scale);
        w.drawn_blank = 2;
      }
    }
    if (it != windows.end()) {
      CardWin& w = it->second;
      const bool left = corner == "top-left" || corner == "bottom-left";
      Frame t{double(left ? clear_slot->left : clear_slot->right - w.width), double(clear_slot->top),
              double(w.width), double(w.height), 1};
      // arrange numbers open cards upward from 60, so this sorts above the first thousand of them.
      w.z = 1060;
      w.blank = false;
      if (!(t == w.target) || w.leaving || w.appearing) {
        // A new place means the pointer must move again before the element can be clicked; mouse
        // measures that move from pointer_seen.
        w.moved = false;
        w.pointer_seen = s.cursor();
        w.hover = {};
        w.target = t;
        if (w.appearing) {
          // The entry offset is at most 12 points: with enter_offset 30 and scale 2 it is min(24,
          // 60) = 24 px, from above in a top corner and from below otherwise.
          const double off = std::min(12 * scale, motion.enter_offset * scale);
          Frame from = t;
          from.y += top() ? -off : off;
          from.opacity = 0;
          w.anim = start_move(from, w.target, motion, now);
        } else {
          // Starts from the frame reached so far, so a change in mid-animation does not jump.
          w.anim = start_move(w.anim.at(now), w.target, motion, now);
        }
      }
      w.appearing = false;
      w.leaving = false;
      w.seen = true;
    }
  } else if (auto it = windows.find(kClear); it != windows.end() && !it->second.leaving) {
    exit(it->second, false, corner, motion, now, 1, scale);
    // Lets the loop below destroy the window once the exit is done. If clear_slot returns earlier,
    // the branch above takes the same window back into use.
    it->second.seen = false;
  }

  bool animating = false;
  std::vector<std::uint64_t> doomed;
  for (auto& [serial, w] : windows) {
    const Frame f = reduce_motion ? w.target : w.anim.at(now);
    const bool done = reduce_motion || w.anim.done(now);
    // A finished exit has two endings. A card still in the stack keeps its window, hidden at alpha
    // 0, until a sync no longer finds it; an unseen one is destroyed. The serials are collected
    // first because erasing here would break the loop's iterator.
    if (done && w.leaving) {
      if (!w.seen) doomed.push_back(serial);
      else if (w.on_screen && w.alpha_byte != 0) w.alpha_byte = 0, s.alpha(serial, 0);
      continue;
    }
    const std::int32_t x = round_i32(f.x), y = round_i32(f.y);
    const std::int32_t wd = std::max(round_i32(f.width), 1), ht = std::max(round_i32(f.height), 1);
    const std::uint8_t blank = w.blank ? 1 : 0;
    if (w.drawn_blank == 2 || w.drawn_width != wd || w.drawn_height != ht || w.drawn_blank != blank) {
      // Stored before look is called, because look takes the size and blank state from these
      // fields. Drawing, placing and alpha all come before show, so a new window first appears
      // complete and in position.
      w.drawn_width = wd, w.drawn_height = ht, w.drawn_blank = blank;
      s.draw(look(w));
    }
    const layout::Rect r{x, y, x + wd, y + ht};
    if (!(w.on_screen && w.placed == r)) {
      s.place(serial, x, y, wd, ht);
      w.placed = r;
    }
    // Full opacity maps to 245, not 255, and 0.5 gives 122.5, rounded to 123.
    const auto byte = static_cast<std::uint8_t>(std::clamp(std::round(f.opacity * 245), 0.0, 255.0));
    if (!w.on_screen || byte != w.alpha_byte) {
      w.alpha_byte = byte;
      s.alpha(serial, byte);
      if (!w.on_screen) {
        s.show(serial);
        w.on_screen = true;
        restack = true;
      }
    }
    if (!done) animating = true;
  }
  for (auto serial : doomed) {
    windows.erase(serial);
    if (hot == serial) hot = 0;
    s.destroy(serial);
  }

  std::vector<std::tuple<std::int64_t, std::uint64_t, std::uint64_t>> keys;
  for (const auto& [serial, w] : windows) {
    if (!w.on_screen) continue;
    // Sorted by layer, then place in order, then serial. Leaving cards come last and a dragged one
    // just before them; a card missing from order follows its equals. The serial settles ties, so
    // an unchanged stack yields the same list and no restack call.
    const std::int64_t layer = w.leaving ? 2147483647 : w.dragged ? 2147483646 : w.z;
    auto pos = std::find(order.begin(), order.end(), serial);
    keys.emplace_back(layer, pos == order.end() ? ~std::uint64_t{0} : std::uint64_t(pos - order.begin()), serial);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::uint64_t> list;
  for (auto& k : keys) list.push_back(std::get<2>(k));
  if (restack || list != stacked) {
    if (!list.empty()) s.restack(list);
    stacked = std::move(list);
    restack = false;
  }

  // Hovering needs frames even when nothing moves, because frame watches for the cursor leaving
  // and carries out a collapse that is due at leave_at.
  const bool want_frames = hovered || animating || leave_at.has_value();
  if (want_frames != frames_on) {
    s.frames(want_frames);
    frames_on = want_frames;
  }
  if (hovered != hovered_told) {
    s.hovered(hovered);
    hovered_told = hovered;
  }
}

// Describes the card at the size last drawn, or at its measured size while drawn_blank is 2. Pile
// cards are narrower, so the rectangles shrink with the width: 340 drawn at 323 is 0.95, which
// moves a right edge of 335 to 318.
Look look(const CardWin& w) {
  Look l;
  if (w.drawn_blank == 2) {
    l.width = w.width, l.height = w.height, l.blank = false;
  } else {
    l.width = w.drawn_width, l.height = w.drawn_height, l.blank = w.drawn_blank == 1;
  }
  const double ratio = w.width > 0 ? double(l.width) / double(w.width) : 1.0;
  l.scale = w.scale * ratio;
  auto fit = [&](const layout::Rect& r) {
    if (l.width == w.width) return r;
    return layout::Rect{round_i32(r.left * ratio), round_i32(r.top * ratio), round_i32(r.right * ratio),
                        round_i32(r.bottom * ratio)};
  };
  l.thumb_rect = fit(w.thumb_rect);
  l.close = fit(w.close);
  for (const auto& b : w.buttons) l.buttons.push_back(fit(b));
  if (w.clear_all) {
    ClearAllParts c = *w.clear_all;
    c.label_rect = fit(c.label_rect), c.count_rect = fit(c.count_rect), c.mark_rect = fit(c.mark_rect);
    l.clear_all = c;
  }
  const config::Palette& p = w.dark ? w.config.dark : w.config.light;
  l.accents = {p.accent.info, p.accent.success, p.accent.warn, p.accent.error};
  l.background = p.background, l.foreground = p.foreground, l.muted = p.muted, l.border = p.border;
  l.mark = p.mark, l.hover_fill = p.hover_fill, l.secondary_fill = p.secondary_fill;
  l.primary_fill = p.primary_fill, l.primary_hover = p.primary_hover, l.primary_text = p.primary_text;
  l.tint = p.tint;
  if (w.accent) {
    // A colour counts as given when its top byte is not zero: 0xFFCC0000 does, 0x00CC0000 does
    // not. The shade for the current scheme is preferred, then the other one; with neither, the
    // palette stays as it is.
    auto given = [](std::uint32_t c) { return c >= 0x01000000u; };
    const std::uint32_t mine = w.dark ? w.accent->second : w.accent->first;
    const std::uint32_t other = w.dark ? w.accent->first : w.accent->second;
    const std::uint32_t a = given(mine) ? mine : given(other) ? other : 0;
    if (a != 0) {
      // There are four accents, so a kind above 3 uses the last one.
      l.accents[std::min<std::size_t>(w.kind, 3)] = a;
      l.primary_fill = a;
      l.primary_hover = config::mix(a, l.foreground, 0.15);
      // Button text takes whichever of the two colours contrasts more with the accent; a tie goes
      // to the background colour.
      l.primary_text = config::contrast(l.foreground, a) > config::contrast(l.background, a) ? l.foreground
                                                                                            : l.background;
    }
  }
  if (w.config.glass > 0 && w.config.glass < 1) l.glass = w.config.glass;
  l.stripe = w.config.stripe;
  l.title = w.title, l.body = w.body, l.labels = w.labels, l.lines = w.lines;
  l.thumb = w.thumbnail;
  l.serial = w.serial, l.radius = w.radius, l.hover = w.hover, l.hovered = w.hot;
  l.clickable = w.clickable, l.kind = w.kind, l.dark = w.dark;
  return l;
}

}  // namespace toast::engine
