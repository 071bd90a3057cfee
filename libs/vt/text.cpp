// Reading text back from the screen: lines, ranges, words and logical lines.
#include <utf8proc.h>

#include <algorithm>

#include "base/utf8.h"
#include "vt/terminal_impl.h"

namespace vt {
namespace {

// ASCII is settled without a property lookup: space, tab and 0x0A to 0x0D count. Above that the
// three separator categories and U+0085 do, so a no-break space (U+00A0, category Zs) is white
// space here too.
bool is_white_space(char32_t cp) {
  if (cp == ' ' || cp == '\t') return true;
  if (cp < 0x80) return cp >= 0x0A && cp <= 0x0D;
  auto cat = utf8proc_category(int32_t(cp));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
         cat == UTF8PROC_CATEGORY_ZP || cp == 0x85;
}

// Removes trailing white space (UTF-8 aware: only whole characters).
void trim_right(std::string& s, size_t floor) {
  while (s.size() > floor) {
    // Backs up over continuation bytes to the lead byte, so U+3000, stored as E3 80 80, goes as a
    // whole.
    size_t start = s.size() - 1;
    while (start > floor && (uint8_t(s[start]) & 0xC0) == 0x80) --start;
    int32_t cp = 0;
    utf8proc_iterate(reinterpret_cast<const uint8_t*>(s.data()) + start,
                     utf8proc_ssize_t(s.size() - start), &cp);
    // Bytes that do not decode leave cp negative, which ends the trimming and keeps them.
    if (cp < 0 || !is_white_space(char32_t(cp))) break;
    s.resize(start);
  }
}

}  // namespace

std::string Terminal::line_text(int l) const {
  std::string out;
  // Valid lines run from -history_size() to rows() - 1, history having the negative numbers; any
  // other line gives an empty string.
  if (l < -int(history_size()) || l >= rows()) return out;
  const Row& r = line(l);
  for (const Cell& c : r.cells()) {
    if (c.is_spacer()) continue;
    if (c.empty()) {
      out += ' ';
      continue;
    }
    for (char32_t cp : text(c)) base::utf8::append(out, cp);
  }
  trim_right(out, 0);
  return out;
}

std::string Terminal::text(Point start, Point end, bool block) const {
  if (end < start) std::swap(start, end);
  int lo = -int(history_size());
  start.line = std::clamp(start.line, lo, rows() - 1);
  end.line = std::clamp(end.line, lo, rows() - 1);
  uint16_t c0 = std::min(start.col, end.col), c1 = std::max(start.col, end.col);
  std::string out;
  for (int l = start.line; l <= end.line; ++l) {
    const Row& r = line(l);
    int x0 = block ? c0 : (l == start.line ? start.col : 0);
    int x1 = block ? c1 : (l == end.line ? end.col : int(r.size()) - 1);
    // Rows can be shorter than the column asked for. An empty row makes x1 -1, so the loop adds
    // nothing.
    x1 = std::min(x1, int(r.size()) - 1);
    size_t row_start = out.size();
    for (int x = x0; x <= x1; ++x) {
      const Cell& c = r[size_t(x)];
      if (c.is_spacer()) continue;
      if (c.empty()) {
        out += ' ';
        continue;
      }
      for (char32_t cp : text(c)) base::utf8::append(out, cp);
    }
    // A wrapped row taken up to its last cell continues on the next one, so it gets no line feed
    // and keeps its trailing blanks, which lie inside the logical line.
    bool joins = !block && r.wrapped() && x1 == int(r.size()) - 1;
    // With row_start as the floor, a blank row cannot eat the line feed written before it.
    if (!joins) trim_right(out, row_start);
    if (l != end.line && !joins) out += '\n';
  }
  return out;
}

// A row's wrapped() says that it continues below, so the walk up asks the row before and the walk
// down asks the current one.
std::pair<Point, Point> Terminal::logical_line_at(Point p) const {
  int lo = -int(history_size());
  p.line = std::clamp(p.line, lo, rows() - 1);
  int first = p.line, last = p.line;
  while (first > lo && line(first - 1).wrapped()) --first;
  while (last < rows() - 1 && line(last).wrapped()) ++last;
  uint16_t last_col = uint16_t(std::max<size_t>(line(last).size(), 1) - 1);
  return {Point{first, 0}, Point{last, last_col}};
}

// Grows the word from p in both directions until a boundary cell or the end of the logical line. A
// point outside the screen and history, past its row's end or on a boundary has no word.
std::optional<std::pair<Point, Point>> Terminal::word_at(Point p,
                                                         std::u32string_view boundary) const {
  int lo = -int(history_size());
  if (p.line < lo || p.line >= rows()) return std::nullopt;
  auto cell_at = [&](Point q) -> const Cell& { return line(q.line)[q.col]; };
  auto is_boundary = [&](const Cell& c) {
    std::u32string_view t = text(c);
    // Only a cell's first code point is compared, and an empty cell counts as a space.
    char32_t cp = t.empty() ? U' ' : t[0];
    return boundary.find(cp) != std::u32string_view::npos;
  };
  if (p.col >= line(p.line).size()) return std::nullopt;
  if (cell_at(p).width() == Width::Spacer && p.col > 0) --p.col;
  if (is_boundary(cell_at(p))) return std::nullopt;

  // Step one cell left or right along the logical line, over spacer cells.
  auto step = [&](Point q, int dir) -> std::optional<Point> {
    for (;;) {
      if (dir < 0) {
        if (q.col > 0) {
          --q.col;
        } else {
          // Crosses to the row above only when that row wraps into this one and has a cell to land
          // on.
          if (q.line <= lo || !line(q.line - 1).wrapped() || line(q.line - 1).size() == 0)
            return std::nullopt;
          --q.line;
          q.col = uint16_t(line(q.line).size() - 1);
        }
      } else {
        if (q.col + 1u < line(q.line).size()) {
          ++q.col;
        } else {
          if (q.line >= rows() - 1 || !line(q.line).wrapped() || line(q.line + 1).size() == 0)
            return std::nullopt;
          ++q.line;
          q.col = 0;
        }
      }
      if (!cell_at(q).is_spacer()) return q;
    }
  };
  Point a = p, b = p;
  while (auto q = step(a, -1)) {
    if (is_boundary(cell_at(*q))) break;
    a = *q;
  }
  while (auto q = step(b, 1)) {
    if (is_boundary(cell_at(*q))) break;
    b = *q;
  }
  // End on the last column of a wide character.
  if (cell_at(b).width() == Width::Wide && b.col + 1u < line(b.line).size()) ++b.col;
  return std::pair{a, b};
}

}  // namespace vt
