// Writing text to the screen: the ASCII fast path, wide characters, grapheme
// clusters, character sets, insert mode and autowrap.
#include <algorithm>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vt/terminal_impl.h"

namespace vt {
namespace {

// DEC Special Graphics for 0x5F-0x7E (line drawing and symbols).
constexpr char32_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

char32_t map_charset(Charset cs, char32_t cp) {
  if (cs == Charset::DecGraphics && cp >= 0x5F && cp <= 0x7E) return kDecGraphics[cp - 0x5F];
  if (cs == Charset::Uk && cp == '#') return 0x00A3;
  return cp;
}

constexpr uint16_t width_bits(Width w) {
  return uint16_t(uint16_t(w) << attr::width_shift);
}

}  // namespace

void Terminal::Impl::mend_wide(Row& r, int x) {
  auto& cells = Screen::cells(r);
  Cell& c = cells[size_t(x)];
  Width w = c.width();
  if (w == Width::Spacer && x > 0) {
    Cell& head = cells[size_t(x) - 1];
    head.content = 0;
    head.attrs &= uint16_t(~attr::width_mask);
  } else if (w == Width::Wide && size_t(x) + 1 < cells.size()) {
    Cell& tail = cells[size_t(x) + 1];
    tail.content = 0;
    tail.attrs &= uint16_t(~attr::width_mask);
  }
}

void Terminal::Impl::wrap_line() {
  Screen::flags(scr->row(cy)) |= 1;  // Row::kWrapped
  wrap_pending = false;
  index();
  cx = left;  // 0 unless left and right margins are in force
}

// Writes n cells from the cursor on, the cursor staying where it is.
inline void Terminal::Impl::write_ascii_run(const char* text, int n) {
  if (n <= 0) return;
  Row& r = scr->row(cy);
  fix_wide_at(r, cx);
  fix_wide_at(r, cx + n - 1);
  Cell* out = Screen::cells_upto(r, cx + n) + cx;
#if defined(__SSE2__)
  // The pen's cell with no content, which each character is or-ed into.
  const __m128i tmpl = _mm_set_epi32(int(uint32_t(pen.attrs) | uint32_t(pen_extra) << 16),
                                     int(pen.bg.bits()), int(pen.fg.bits()), 0);
  static_assert(sizeof(Cell) == 16 && offsetof(Cell, content) == 0 && offsetof(Cell, fg) == 4 &&
                offsetof(Cell, bg) == 8 && offsetof(Cell, attrs) == 12 &&
                offsetof(Cell, extra) == 14);
  auto* dst = reinterpret_cast<__m128i*>(out);
  for (int i = 0; i < n; ++i)
    _mm_storeu_si128(dst + i, _mm_or_si128(tmpl, _mm_cvtsi32_si128(uint8_t(text[i]))));
#else
  Cell tmpl{0, pen.fg, pen.bg, pen.attrs, pen_extra};
  for (int i = 0; i < n; ++i) {
    tmpl.content = char32_t(uint8_t(text[i]));
    out[i] = tmpl;
  }
#endif
  if (pen_extra) Screen::flags(r) |= 2;  // Row::kHasHandles
  scr->damage_cells(cy, cx, cx + n);
}

void Terminal::Impl::print_ascii(const char* text, size_t n) {
  bool plain = g[gl] == Charset::Ascii && single_shift == 0 && !modes.insert;
  if (!plain) {
    for (size_t i = 0; i < n; ++i) print_cp(char32_t(uint8_t(text[i])));
    return;
  }
  while (n > 0) {
    if (wrap_pending) {
      if (modes.autowrap)
        wrap_line();
      else
        wrap_pending = false;
    }
    const int edge = right_edge();
    const int space = edge - cx + 1;
    size_t next = std::min(n, size_t(space));
    int take = int(next);
    if (next < n && !modes.autowrap) {
      // Without autowrap the rest of the text lands on the last column, the
      // last character staying: all but the last cell here, then that one.
      take = space - 1;
      next = n - 1;
    }
    write_ascii_run(text, take);
    cx += take;
    text += next;
    n -= next;
    if (cx > edge) {
      cx = edge;
      wrap_pending = modes.autowrap;
    }
  }
  prev_valid = true;
  prev_y = cy;
  prev_x = wrap_pending ? cx : cx - 1;
  prev_cp = char32_t(uint8_t(text[-1]));
  breaker.restart(prev_cp);
}

void Terminal::Impl::print(const char32_t* cps, size_t n) {
  // ASCII among the code points is mapped through the character sets by print_cp.
  if (modes.grapheme_clusters || modes.insert || g[gl] != Charset::Ascii || single_shift) {
    for (size_t i = 0; i < n; ++i) print_cp(cps[i]);
    return;
  }
  // The common case inline: characters that fit where the cursor is. Anything
  // else (wrapping, combining marks, a wide character at the edge) takes
  // print_cp. The cursor, damage and the last character are kept in locals
  // and stored once per stretch.
  size_t i = 0;
  while (i < n) {
    if (!wrap_pending) {
      Row& r = scr->row(cy);
      const int edge = right_edge();
      // The pen in locals: stores to the cells could otherwise alias it.
      const uint16_t extra = pen_extra;
#if defined(__SSE2__)
      // The pen's cells with no content, which each code point is or-ed into;
      // a spacer is its template as it is.
      auto tmpl = [&](Width w) {
        return _mm_set_epi32(int(uint32_t(pen.attrs | width_bits(w)) | uint32_t(extra) << 16),
                             int(pen.bg.bits()), int(pen.fg.bits()), 0);
      };
      const __m128i narrow = tmpl(Width::Narrow), wide = tmpl(Width::Wide),
                    spacer = tmpl(Width::Spacer);
#else
      const Colour fg = pen.fg, bg = pen.bg;
      const uint16_t narrow = uint16_t(pen.attrs | width_bits(Width::Narrow));
      const uint16_t wide = uint16_t(pen.attrs | width_bits(Width::Wide));
      const uint16_t spacer = uint16_t(pen.attrs | width_bits(Width::Spacer));
#endif
      const bool autowrap = modes.autowrap;
      Cell* const row_cells = Screen::cells_upto(r, 0);
      const int x0 = cx;
      int x = cx, x1 = cx, last_x = 0;
      char32_t last = 0;
      bool pending = false, any_wide = false;
      // Cells are written left to right from x0, so only the wide
      // characters cut at the two ends of the stretch need mending: here
      // the one whose second half is at x0, after the loop the one whose
      // first half the stretch ended on. With autowrap off the next
      // character may land on a spacer written here: such a stretch ends
      // and print_cp mends it.
      fix_wide_at(r, x0);
      for (; i < n; ++i) {
        const char32_t cp = cps[i];
        const int w = char_width(cp);
        if (w == 0 || x + w - 1 > edge || x < x1) break;
        Cell* c = row_cells + x;
#if defined(__SSE2__)
        auto* dst = reinterpret_cast<__m128i*>(c);
        const __m128i content = _mm_cvtsi32_si128(int(cp));
        if (w == 2) {
          any_wide = true;
          _mm_storeu_si128(dst, _mm_or_si128(wide, content));
          _mm_storeu_si128(dst + 1, spacer);
        } else {
          _mm_storeu_si128(dst, _mm_or_si128(narrow, content));
        }
#else
        if (w == 2) {
          any_wide = true;
          c[0] = Cell{cp, fg, bg, wide, extra};
          c[1] = Cell{0, fg, bg, spacer, extra};
        } else {
          c[0] = Cell{cp, fg, bg, narrow, extra};
        }
#endif
        last = cp;
        last_x = x;
        x += w;
        x1 = x;
        if (x > edge) {
          x = edge;
          if (autowrap) {
            pending = true;
            ++i;
            break;
          }
        }
      }
      if (x1 > x0) {
        // The row holds wide characters from here on.
        if (any_wide) Screen::mark_wide(r);
        if (size_t(x1) < r.size() && Screen::may_have_wide(r) &&
            r[size_t(x1)].width() == Width::Spacer) {
          Cell& tail = row_cells[x1];
          tail.content = 0;
          tail.attrs &= uint16_t(~attr::width_mask);
        }
        Screen::cells_upto(r, x1);
        if (extra) Screen::flags(r) |= 2;  // Row::kHasHandles
        scr->damage_cells(cy, x0, x1);
        prev_valid = true;
        prev_x = last_x;
        prev_y = cy;
        prev_cp = last;
      }
      cx = x;
      wrap_pending = pending;
      if (i == n) break;
      if (pending) continue;
    }
    print_cp(cps[i++]);
  }
}

void Terminal::Impl::append_to_previous(char32_t cp) {
  if (prev_y >= rows() || prev_x >= cols()) return;
  Row& r = scr->row(prev_y);
  Cell& c = Screen::cells(r)[size_t(prev_x)];
  if (c.empty() || c.is_spacer()) return;
  if (!handles.append(c.content, cp)) return;
  Screen::flags(r) |= 2;  // Row::kHasHandles
  scr->damage_cells(prev_y, prev_x, prev_x + 1);
  // VS16 asks for emoji presentation, and two regional indicators make a
  // flag: a narrow cluster becomes wide when the cursor stands right after it
  // with room to grow.
  auto is_ri = [](char32_t v) { return v >= 0x1F1E6 && v <= 0x1F1FF; };
  char32_t base = handles.cluster(c.content)[0];
  bool widen = (cp == 0xFE0F && is_pictographic(base)) || (is_ri(cp) && is_ri(base));
  if (widen && modes.grapheme_clusters && c.width() == Width::Narrow && prev_y == cy &&
      !wrap_pending && cx == prev_x + 1 && cx <= right_edge()) {
    Row& row = scr->row(cy);
    fix_wide_at(row, cx);
    Cell& spacer = Screen::cells(row)[size_t(cx)];
    spacer = Cell{0, pen.fg, pen.bg, uint16_t(pen.attrs | width_bits(Width::Spacer)), 0};
    Screen::cells(row)[size_t(prev_x)].attrs |= width_bits(Width::Wide);
    scr->damage_cells(cy, cx, cx + 1);
    if (cx == right_edge()) {
      wrap_pending = modes.autowrap;
    } else {
      ++cx;
    }
  }
}

void Terminal::Impl::print_cp(char32_t cp) {
  if (cp < 0x80) {
    Charset cs = g[single_shift ? single_shift : gl];
    single_shift = 0;
    cp = map_charset(cs, cp);
  }
  int w = char_width(cp);
  if (modes.grapheme_clusters) {
    bool brk = breaker.breaks_before(cp);
    if (!brk && prev_valid) {
      append_to_previous(cp);
      return;
    }
  }
  if (w == 0) {
    if (prev_valid) append_to_previous(cp);
    return;
  }
  if (w == 2 && cols() < 2) w = 1;

  if (wrap_pending) {
    if (modes.autowrap)
      wrap_line();
    else
      wrap_pending = false;
  }
  // Text inserted into the middle of a wide character goes in after it, so
  // the character stays whole.
  if (modes.insert && cx < right_edge() && inside_wide(scr->row(cy), cx)) ++cx;
  int edge = right_edge();
  if (w == 2 && cx >= edge) {
    if (modes.autowrap && edge > left_edge()) {
      // The wide character does not fit: the last cell is held free and the
      // character goes to the next row.
      Row& r = scr->row(cy);
      fix_wide_at(r, cx);
      Screen::cells(r)[size_t(cx)] =
          Cell{0, pen.fg, pen.bg, uint16_t(pen.attrs | width_bits(Width::LeadingSpacer)), 0};
      scr->damage_cells(cy, cx, cx + 1);
      wrap_line();
      edge = right_edge();
    } else if (cx > left_edge()) {
      cx = edge - 1;
    } else {
      w = 1;
    }
  }
  if (modes.insert) insert_blanks(w);

  Row& r = scr->row(cy);
  fix_wide_at(r, cx);
  if (w == 2) fix_wide_at(r, cx + 1);
  Cell* cells = Screen::cells_upto(r, cx + w);
  if (w == 2) Screen::mark_wide(r);
  uint16_t extra = pen_extra;
  cells[size_t(cx)] =
      Cell{cp, pen.fg, pen.bg,
           uint16_t(pen.attrs | width_bits(w == 2 ? Width::Wide : Width::Narrow)), extra};
  if (w == 2)
    cells[size_t(cx) + 1] =
        Cell{0, pen.fg, pen.bg, uint16_t(pen.attrs | width_bits(Width::Spacer)), extra};
  if (extra) Screen::flags(r) |= 2;
  scr->damage_cells(cy, cx, cx + w);

  prev_valid = true;
  prev_x = cx;
  prev_y = cy;
  prev_cp = cp;
  cx += w;
  if (cx > edge) {
    cx = edge;
    wrap_pending = modes.autowrap;
    if (!modes.autowrap && w == 2) cx = edge;
  }
}

void Terminal::Impl::insert_blanks(int n) {
  int edge = right_edge();
  Row& r = scr->row(cy);
  // Blanks inserted into the middle of a wide character go in after it; one
  // the blanks start at moves whole.
  int at = inside_wide(r, cx) ? cx + 1 : cx;
  if (at > edge) return;
  auto& cells = Screen::cells(r);
  n = std::min(n, edge - at + 1);
  if (edge + 1 < int(cells.size())) fix_wide_at(r, edge);
  std::move_backward(cells.begin() + at, cells.begin() + edge + 1 - n, cells.begin() + edge + 1);
  std::fill(cells.begin() + at, cells.begin() + at + n, blank());
  // A wide character pushed against the edge loses its spacer: blank it.
  if (cells[size_t(edge)].width() == Width::Wide) cells[size_t(edge)] = blank();
  scr->damage_cells(cy, at, edge + 1);
}

}  // namespace vt
