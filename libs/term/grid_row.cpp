// The desktop engine's frame rows. Each row record is written straight from
// the core's cells: a run's look is painted once, where the run begins, and
// the code points follow; no painted copy of the row is made to be scanned
// again for its runs.
#include <algorithm>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "term/grid.h"

namespace vsl_term::engine {
namespace {

// Whether two core cells paint alike: the same colours and style attributes,
// whatever their text, width or handles.
bool same_look(const vt::Cell& a, const vt::Cell& b) {
  return a.fg == b.fg && a.bg == b.bg && ((a.attrs ^ b.attrs) & vt::attr::style_mask) == 0;
}

// The code point the frame carries for a cell: 0 for the second half of a
// wide character, a space for an empty cell, the first code point of a
// cluster, which is what the page draws.
std::uint32_t code_of(const vt::Cell& cell, const vt::Terminal& term) {
  if (cell.is_spacer()) return 0;
  if (cell.empty()) return ' ';
  if (!cell.is_cluster()) [[likely]]
    return cell.content;
  auto text = term.text(cell);
  return text.empty() ? ' ' : text.front();
}

#if defined(__SSE2__)
static_assert(sizeof(vt::Cell) == 16 && offsetof(vt::Cell, fg) == 4 &&
              offsetof(vt::Cell, bg) == 8 && offsetof(vt::Cell, attrs) == 12);

inline __m128i load(const vt::Cell* c) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
}

// Writes the code points of four cells at `p` when they all paint like
// `look` (a cell masked to its look) and none holds a cluster.
bool copy_four(const vt::Cell* cells, __m128i look, std::uint8_t* p) {
  // The bytes of a cell that make its look: colours and the style bits of
  // the attributes, not the width bits, the handle or the text.
  const __m128i mask = _mm_set_epi32(vt::attr::style_mask, -1, -1, 0);
  const __m128i a = load(cells), b = load(cells + 1), c = load(cells + 2), d = load(cells + 3);
  const __m128i differ =
      _mm_and_si128(_mm_or_si128(_mm_or_si128(_mm_xor_si128(a, look), _mm_xor_si128(b, look)),
                                 _mm_or_si128(_mm_xor_si128(c, look), _mm_xor_si128(d, look))),
                    mask);
  const __m128i content = _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF ||
      _mm_movemask_ps(_mm_castsi128_ps(content)) != 0)  // a cluster handle
    return false;
  const __m128i attrs = _mm_unpackhi_epi64(_mm_unpackhi_epi32(a, b), _mm_unpackhi_epi32(c, d));
  // Both kinds of spacer have the high bit of the width set.
  const __m128i spacer_bit = _mm_set1_epi32(2 << vt::attr::width_shift);
  const __m128i spacer = _mm_cmpeq_epi32(_mm_and_si128(attrs, spacer_bit), spacer_bit);
  const __m128i empty = _mm_cmpeq_epi32(content, _mm_setzero_si128());
  const __m128i code =
      _mm_andnot_si128(spacer, _mm_or_si128(content, _mm_and_si128(empty, _mm_set1_epi32(' '))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), code);
  return true;
}
#endif

// Writes the code points of the cells from `first` on, up to `end`, that
// paint like `first`, and returns one past the last of them.
std::size_t copy_run(const vt::Cell* cells, std::size_t first, std::size_t end, std::uint8_t*& p,
                     const vt::Terminal& term) {
  std::size_t i = first;
#if defined(__SSE2__)
  const __m128i look =
      _mm_and_si128(load(cells + first), _mm_set_epi32(vt::attr::style_mask, -1, -1, 0));
#endif
  for (;;) {
#if defined(__SSE2__)
    for (; i + 4 <= end && copy_four(cells + i, look, p); i += 4) p += 16;
#endif
    if (i == end || !same_look(cells[i], cells[first])) return i;
    const std::uint32_t code = code_of(cells[i], term);
    std::memcpy(p, &code, 4);
    p += 4;
    ++i;
  }
}

}  // namespace

Colour colour_of(vt::Colour c) {
  switch (c.kind()) {
    case vt::Colour::Kind::Indexed:
      return Colour::index(c.index());
    case vt::Colour::Kind::Rgb:
      return Colour::rgb(c.rgb());
    case vt::Colour::Kind::Default:
      break;
  }
  return Colour{};
}

Attrs attrs_of(const vt::Cell& cell) {
  return Attrs{.bold = cell.has(vt::attr::bold),
               .dim = cell.has(vt::attr::dim),
               .italic = cell.has(vt::attr::italic),
               .underline = cell.underline() != vt::Underline::None,
               .strike = cell.has(vt::attr::strike),
               .hidden = cell.has(vt::attr::hidden),
               .inverse = cell.has(vt::attr::inverse)};
}

void Grid::Looks::next_frame() {
  if (++generation_ == 0) {
    entries_ = {};
    generation_ = 1;
  }
}

frame::Cell Grid::Looks::of(const vt::Cell& cell, const ColourTable& colours) {
  const std::uint16_t style = cell.attrs & vt::attr::style_mask;
  const std::uint32_t fg = cell.fg.bits(), bg = cell.bg.bits();
  // A look is kept in the first free entry of a few from its hash on, so
  // looks of one screen whose hashes meet do not evict each other.
  const std::size_t home =
      ((fg * 0x9E3779B1u) ^ (bg * 0x85EBCA6Bu) ^ style) * 0xC2B2AE35u >> kShift;
  Entry* e = nullptr;
  for (std::size_t k = 0; k < kProbes; ++k) {
    Entry& at = entries_[(home + k) % entries_.size()];
    if (at.generation != generation_) {
      e = &at;
      break;
    }
    if (at.fg == fg && at.bg == bg && at.style == style) [[likely]]
      return frame::Cell{' ', at.painted_fg, at.painted_bg, at.flags};
  }
  if (!e) e = &entries_[home];
  const frame::Cell painted = colours.paint(colour_of(cell.fg), colour_of(cell.bg), attrs_of(cell));
  *e = Entry{.generation = generation_,
             .fg = fg,
             .bg = bg,
             .style = style,
             .flags = painted.flags,
             .painted_fg = painted.fg,
             .painted_bg = painted.bg};
  return painted;
}

void Grid::paint_rows(frame::Bytes& out, const ColourTable& colours,
                      const std::optional<Range>& range) {
  looks_.next_frame();
  for (const Span& s : spans_) paint_row(out, s.row, s.x0, s.x1, colours, range);
}

void Grid::paint_row(frame::Bytes& out, std::uint16_t view_row, std::uint16_t x0, std::uint16_t x1,
                     const ColourTable& colours, const std::optional<Range>& range) {
  const int line = static_cast<int>(view_row) - static_cast<int>(term_.view_offset());
  const vt::Row& row = term_.line(line);
  // The selected columns of this line, [sel0, sel1).
  std::size_t sel0 = 0, sel1 = 0;
  if (range && line >= range->start.line && line <= range->end.line) {
    sel0 = line == range->start.line ? range->start.col : 0;
    sel1 = line == range->end.line ? range->end.col + 1u : cols_;
  }
  // Cells past the row's stored ones, or past its extent, are blank.
  const std::size_t written =
      std::clamp<std::size_t>(std::min(row.size(), row.extent()), x0, std::max(x0, x1));
  const vt::Cell* cells = row.cells().data();

  frame::RowWriter writer(out, view_row, x0, x1);
  std::uint8_t* p = writer.start();
  // The span in stretches each wholly selected or not, and wholly of stored
  // cells or of blanks.
  for (std::size_t x = x0; x < x1;) {
    const bool selected = x >= sel0 && x < sel1;
    const std::size_t end = std::min(selected   ? sel1
                                     : x < sel0 ? sel0
                                                : x1,
                                     x < written ? written : std::size_t{x1});
    const std::uint16_t flags = selected ? frame::cell::kSelected : 0;
    if (x < written) {
      while (x < end) {
        frame::Cell look = looks_.of(cells[x], colours);
        look.flags |= flags;
        p = writer.look(p, look);
        x = copy_run(cells, x, end, p, term_);
      }
    } else {
      frame::Cell look = looks_.of(vt::Cell{}, colours);
      look.flags |= flags;
      p = writer.look(p, look);
      const std::uint32_t space = ' ';
      for (; x < end; ++x, p += 4) std::memcpy(p, &space, 4);
    }
  }
  writer.finish(p);
}

}  // namespace vsl_term::engine
