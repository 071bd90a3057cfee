/*
 * Draws cards, the clear-all element and confetti pieces with Cairo, and measures texts with
 * Pango. A card is painted back to front: background, stripe, border, icon, title, body,
 * thumbnail, close cross and buttons. Drawing and measuring both build their text through
 * make_layout with the same font constants, so a measured size agrees with the painted one.
 * Colour, path and line settings live in the Cairo context and outlast a call, so a helper sets
 * the colour and line width it needs before it fills or strokes.
 */
#include "paint/paint.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace toast::paint {
namespace {

using layout::Rect;

struct Font {
  double size;
  PangoWeight weight;
};
constexpr Font kTitle{14, PANGO_WEIGHT_SEMIBOLD};
constexpr Font kBody{12.5, PANGO_WEIGHT_NORMAL};
constexpr Font kLabel{12.5, PANGO_WEIGHT_SEMIBOLD};

// Ignores the top byte of `c`; opacity comes from the argument alone, so 0x00FF0000 and 0xFFFF0000
// paint the same red.
void colour(cairo_t* cr, std::uint32_t c, double opacity = 1) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                        opacity);
}

// Adds the shape to the path, clockwise from the top-right corner, and leaves filling, stroking or
// clipping to the caller.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Half the shorter side is the limit, so that neighbouring arcs do not overlap: a 3 by 40 bar
  // asked for radius 11 gets 1.5.
  r = std::min({r, w / 2, h / 2});
  // Without a new sub-path Cairo would draw a line from the current point to the start of the
  // first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void fill_box(cairo_t* cr, const Rect& r, std::optional<std::uint32_t> fill,
              std::optional<std::uint32_t> stroke, double radius) {
  const double x = r.left, y = r.top, w = r.right - r.left, h = r.bottom - r.top;
  if (fill) {
    rounded(cr, x, y, w, h, radius > 0 ? radius : 0);
    colour(cr, *fill);
    cairo_fill(cr);
  }
  if (stroke) {
    rounded(cr, x + 0.5, y + 0.5, w - 1, h - 1, radius > 0.5 ? radius - 0.5 : 0);
    colour(cr, *stroke);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

using LayoutPtr = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;

// Without a `cr`, as when measuring, the layout hangs off a font map and context that are made
// once and kept. The returned pointer owns the layout and unrefs it.
LayoutPtr make_layout(cairo_t* cr, const std::string& text, Font font) {
  PangoLayout* l = cr ? pango_cairo_create_layout(cr) : nullptr;
  if (!l) {
    static PangoFontMap* map = pango_cairo_font_map_new();
    static PangoContext* ctx = pango_font_map_create_context(map);
    l = pango_layout_new(ctx);
  }
  PangoFontDescription* d = pango_font_description_from_string("Sans");
  // An absolute size is in device units, so the font map's resolution does not change it.
  pango_font_description_set_absolute_size(d, font.size * PANGO_SCALE);
  pango_font_description_set_weight(d, font.weight);
  pango_layout_set_font_description(l, d);
  pango_font_description_free(d);
  pango_layout_set_text(l, text.c_str(), static_cast<int>(text.size()));
  return LayoutPtr(l, g_object_unref);
}

// ceil(ascent + descent) of the font: one line's height.
int line_height(PangoLayout* l) {
  PangoRectangle logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(l, 0), nullptr, &logical);
  return static_cast<int>(std::ceil(double(logical.height) / PANGO_SCALE));
}

// One line, vertically centred in `r`, its tail cut with an ellipsis.
void draw_line(cairo_t* cr, const std::string& text, Font font, std::uint32_t c, double x, double y, double w,
               double h, bool centred) {
  auto l = make_layout(cr, text, font);
  // Pango needs a width for both the ellipsis and the centring, and takes a negative one as no
  // limit, hence the floor of 0.
  pango_layout_set_width(l.get(), static_cast<int>(std::max(w, 0.0) * PANGO_SCALE));
  pango_layout_set_ellipsize(l.get(), PANGO_ELLIPSIZE_END);
  // Keeps a line break inside the text from starting a second line.
  pango_layout_set_single_paragraph_mode(l.get(), TRUE);
  pango_layout_set_alignment(l.get(), centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  const int lh = line_height(l.get());
  colour(cr, c);
  // The floor keeps the offset whole: an 18-high line in a 21-high row moves down by 1, not 1.5.
  cairo_move_to(cr, x, y + std::floor((h - lh) / 2));
  pango_cairo_show_layout(cr, l.get());
}

void cross(cairo_t* cr, const Rect& r, double half, std::uint32_t c) {
  const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
  cairo_move_to(cr, cx - half, cy - half);
  cairo_line_to(cr, cx + half, cy + half);
  cairo_move_to(cr, cx - half, cy + half);
  cairo_line_to(cr, cx + half, cy - half);
  cairo_set_line_width(cr, 1.2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  colour(cr, c);
  cairo_stroke(cr);
}

// The kind's icon, drawn as line art in a 13.5-point box inside (15, 11, 15, 21).
void icon(cairo_t* cr, std::uint8_t kind, std::uint32_t c) {
  // This gives x = 15, since 0.75 is floored away, and y = 14.75, since the 3.75 down is kept.
  const double s = 13.5, x = 15 + std::floor((15 - s) / 2), y = 11 + (21 - s) / 2;
  // The radius is short by 0.75, half the line width, so the circle's stroke ends at the edge of
  // the box.
  const double cx = x + s / 2, cy = y + s / 2, r = s / 2 - 0.75;
  colour(cr, c);
  cairo_set_line_width(cr, 1.5);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  switch (kind) {
    case 1:  // a check mark
      cairo_move_to(cr, x + 1.5, cy + 0.5);
      cairo_line_to(cr, x + 5.2, y + s - 2.5);
      cairo_line_to(cr, x + s - 1, y + 2.5);
      cairo_stroke(cr);
      break;
    case 2:  // a triangle with an exclamation mark
      cairo_move_to(cr, cx, y + 0.8);
      cairo_line_to(cr, x + s - 0.5, y + s - 1);
      cairo_line_to(cr, x + 0.5, y + s - 1);
      cairo_close_path(cr);
      cairo_stroke(cr);
      cairo_move_to(cr, cx, y + 5);
      cairo_line_to(cr, cx, y + 8.5);
      cairo_stroke(cr);
      cairo_arc(cr, cx, y + 10.6, 0.8, 0, 2 * M_PI);
      cairo_fill(cr);
      break;
    case 3:  // a circle with a cross
      cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
      cairo_stroke(cr);
      cairo_move_to(cr, cx - 2.6, cy - 2.6);
      cairo_line_to(cr, cx + 2.6, cy + 2.6);
      cairo_move_to(cr, cx - 2.6, cy + 2.6);
      cairo_line_to(cr, cx + 2.6, cy - 2.6);
      cairo_stroke(cr);
      break;
    default:  // a circle with an "i"
      cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
      cairo_stroke(cr);
      cairo_move_to(cr, cx, cy - 0.5);
      cairo_line_to(cr, cx, cy + 3.2);
      cairo_stroke(cr);
      cairo_arc(cr, cx, cy - 3, 0.85, 0, 2 * M_PI);
      cairo_fill(cr);
  }
}

// Copies the picture into a Cairo surface and draws it into `thumb_rect` with rounded corners, the
// border on top. `thumb` must be set; if the surface cannot be made, nothing is drawn.
void thumbnail(cairo_t* cr, const engine::Look& l, double r2) {
  const auto& img = *l.thumb;
  const int w = static_cast<int>(img.width()), h = static_cast<int>(img.height());
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  if (stride != w * 4) return;  // rows must be exactly the picture's width
  cairo_surface_t* pic = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(pic) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(pic);
    return;
  }
  // Direct access to the pixels needs a flush before and mark_dirty after, or Cairo may work from
  // stale contents.
  cairo_surface_flush(pic);
  // Cairo wants premultiplied native-endian ARGB.
  const std::uint8_t* in = img.pixels().data();
  auto* out = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(pic));
  for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i, in += 4) {
    const std::uint32_t a = in[3];
    // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    auto pm = [a](std::uint32_t v) { return (v * a + 127) / 255; };
    out[i] = (a << 24) | (pm(in[0]) << 16) | (pm(in[1]) << 8) | pm(in[2]);
  }
  cairo_surface_mark_dirty(pic);
  const Rect& t = l.thumb_rect;
  // The clip and the scale end at the restore, so the border drawn afterwards is neither cut nor
  // stretched.
  cairo_save(cr);
  rounded(cr, t.left, t.top, t.right - t.left, t.bottom - t.top, r2 > 0 ? r2 : 0);
  cairo_clip(cr);
  cairo_translate(cr, t.left, t.top);
  // Each axis has its own factor: a 200 by 100 picture in a 50 by 50 rectangle is scaled by 0.25
  // and 0.5, so it is stretched, not cropped.
  cairo_scale(cr, double(t.right - t.left) / w, double(t.bottom - t.top) / h);
  cairo_set_source_surface(cr, pic, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(pic);
  fill_box(cr, t, std::nullopt, l.border, r2);
}

void clear_all(cairo_t* cr, const engine::Look& l) {
  const double R = l.radius;
  // The element lights up as a whole, and its hover fill takes precedence over glass.
  const bool hot = l.hover.part == layout::Part::Body;
  rounded(cr, 0, 0, l.width, l.height, R);
  if (hot) colour(cr, l.hover_fill);
  else if (l.glass) colour(cr, l.tint, *l.glass);
  else colour(cr, l.background);
  cairo_fill(cr);
  fill_box(cr, {0, 0, l.width, l.height}, std::nullopt, l.border, R);
  const auto& c = *l.clear_all;
  auto line = [&](const std::string& t, std::uint32_t col, const Rect& r) {
    draw_line(cr, t, kLabel, col, r.left, r.top, r.right - r.left, r.bottom - r.top, false);
  };
  line("Clear all", l.foreground, c.label_rect);
  line("\u00b7 " + std::to_string(c.count), l.muted, c.count_rect);
  cross(cr, c.mark_rect, 3.5, hot ? l.foreground : l.muted);
}

}  // namespace

void outline(cairo_t* cr, const engine::Look& l) {
  rounded(cr, 0, 0, l.width, l.height, l.radius);
}

// A look with `clear_all` set is handed over entirely, and a blank one stops after its background
// and border.
void card(cairo_t* cr, const engine::Look& l) {
  if (l.clear_all) {
    clear_all(cr, l);
    return;
  }
  const double R = l.radius, W = l.width, H = l.height, r2 = 0.6 * R;
  // The index is capped at 3, so a kind of 7 uses the last of the four accents.
  const std::uint32_t A = l.accents[std::min<std::size_t>(l.kind, 3)];
  const Rect bounds{0, 0, l.width, l.height};
  rounded(cr, 0, 0, W, H, R);
  if (l.glass) colour(cr, l.tint, *l.glass);
  else colour(cr, l.background);
  cairo_fill(cr);
  if (l.blank) {
    fill_box(cr, bounds, std::nullopt, l.border, R);
    return;
  }
  if (l.stripe) {
    cairo_save(cr);
    rounded(cr, 0, 0, W, H, R);
    cairo_clip(cr);
    if (R > 0) {
      // The bar starts 11 down, or at half the height of a low card: 80 high gives 11 to 68, while
      // 16 high gives 8 to 8. The max keeps its height from going negative.
      const int h = static_cast<int>(H), c = std::min(h / 2, 11);
      rounded(cr, 6, c, 3, std::max(h - 12, c) - c, 1);
    } else {
      cairo_rectangle(cr, 0, 0, 3, H);
    }
    colour(cr, A);
    cairo_fill(cr);
    cairo_restore(cr);
  }
  // Comes after the stripe so that a stripe at the edge does not cover the border.
  fill_box(cr, bounds, std::nullopt, l.border, R);
  icon(cr, l.kind, A);
  // The title starts at 40, right of the icon, and ends 33 short of the right edge: 267 wide on a
  // card of 340.
  draw_line(cr, l.title, kTitle, l.foreground, 40, 11, W - 73, 21, false);

  if (l.lines > 0 && !l.body.empty()) {
    auto body = make_layout(cr, l.body, kBody);
    pango_layout_set_width(body.get(), static_cast<int>(std::max(W - 54, 0.0) * PANGO_SCALE));
    pango_layout_set_wrap(body.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(body.get(), PANGO_ELLIPSIZE_END);
    // Pango reads a negative height as a number of lines, not a distance, and heeds it only
    // because an ellipsis mode and a width are set.
    pango_layout_set_height(body.get(), -static_cast<int>(l.lines));  // at most this many lines
    colour(cr, l.muted);
    cairo_move_to(cr, 40, 33);
    pango_cairo_show_layout(cr, body.get());
  }
  if (l.thumb) thumbnail(cr, l, r2);

  // The cross has three strengths: `foreground` with the pointer on it, `muted` with the pointer
  // elsewhere on the card, else `mark`.
  std::uint32_t mark = l.mark;
  if (l.hover.part == layout::Part::Close) {
    fill_box(cr, l.close, l.hover_fill, std::nullopt, r2);
    mark = l.foreground;
  } else if (l.hovered) {
    mark = l.muted;
  }
  cross(cr, l.close, 4, mark);

  // A button is drawn only when it has both a rectangle and a label, so the shorter list decides;
  // entries past the second are ignored.
  if (!l.buttons.empty() && !l.labels.empty()) {
    auto label = [&](const Rect& r, const std::string& text, std::uint32_t c) {
      // Keeps 4 units free at each side, so a button 100 wide gives its label 92 before the
      // ellipsis.
      draw_line(cr, text, kLabel, c, r.left + 4, r.top, r.right - r.left - 8, r.bottom - r.top, true);
    };
    const bool hot0 = l.hover.part == layout::Part::Button && l.hover.index == 0;
    fill_box(cr, l.buttons[0], hot0 ? l.primary_hover : l.primary_fill, std::nullopt, r2);
    label(l.buttons[0], l.labels[0], l.primary_text);
    if (l.buttons.size() >= 2 && l.labels.size() >= 2) {
      const bool hot1 = l.hover.part == layout::Part::Button && l.hover.index == 1;
      fill_box(cr, l.buttons[1], hot1 ? l.hover_fill : l.secondary_fill, l.border, r2);
      label(l.buttons[1], l.labels[1], l.foreground);
    }
  }
}

std::uint64_t body_lines(const std::string& text, std::int32_t width) {
  if (text.empty()) return 0;
  auto l = make_layout(nullptr, text, kBody);
  const int lh = line_height(l.get());
  // A negative width would tell Pango not to wrap, so it is raised to 1.
  pango_layout_set_width(l.get(), std::max(width, 1) * PANGO_SCALE);
  pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
  int w, h;
  pango_layout_get_pixel_size(l.get(), &w, &h);
  // The margin of one half absorbs small differences in height: with a line of 17, a text 18 high
  // counts as 1 and one of 34 as 2. Longer texts also report 2.
  return h > 1.5 * lh ? 2 : 1;
}

std::int32_t label_width(const std::string& text) {
  auto l = make_layout(nullptr, text, kLabel);
  PangoRectangle logical;
  // Logical extents cover the full advance of the text, not just its ink; 40.2 becomes 41.
  pango_layout_get_extents(l.get(), nullptr, &logical);
  return static_cast<std::int32_t>(std::ceil(double(logical.width) / PANGO_SCALE));
}

}  // namespace toast::paint

#include "confetti/confetti.h"

namespace toast::paint {
void piece(cairo_t* cr, const confetti::Piece& p) {
  const double c = std::cos(p.rot), s = std::sin(p.rot);
  // The corners are the centre plus or minus `w` and `h`, turned by `rot`, so both are half sides:
  // at angle 0, w = 4 and h = 2 cover 8 by 4.
  cairo_move_to(cr, p.x - p.w * c + p.h * s, p.y - p.w * s - p.h * c);
  cairo_line_to(cr, p.x + p.w * c + p.h * s, p.y + p.w * s - p.h * c);
  cairo_line_to(cr, p.x + p.w * c - p.h * s, p.y + p.w * s + p.h * c);
  cairo_line_to(cr, p.x - p.w * c - p.h * s, p.y - p.w * s + p.h * c);
  cairo_close_path(cr);
  colour(cr, p.colour, std::clamp(p.alpha, 0.0, 1.0));
  cairo_fill(cr);
}
}  // namespace toast::paint
