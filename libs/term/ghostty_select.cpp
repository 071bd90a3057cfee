// Selections and links of the library engine.
#include <algorithm>

#include "term/ghostty.h"
#include "term/ghostty_text.h"
#include "term/grid.h"
#include "term/links.h"

namespace vsl_term::ghostty {

namespace {

using ghostty_vt::Coord;
using ghostty_vt::Point;

// Reading order: the row decides, and the column counts when the rows are equal. The coordinate
// kind is not compared, so both points must be of the same kind.
bool before(const Point& a, const Point& b) {
  return a.row != b.row ? a.row < b.row : a.col < b.col;
}

}  // namespace

// Maps a cell of the view to a screen row by adding the scrollbar offset: view row 3 at offset 100
// is screen row 103. Positions past the last column or row are pulled back to it first.
Point Ghostty::screen_point(std::uint16_t col, std::uint16_t row) const {
  col = std::min<std::uint16_t>(col, static_cast<std::uint16_t>(term_.cols() - 1));
  row = std::min<std::uint16_t>(row, static_cast<std::uint16_t>(term_.rows() - 1));
  const std::uint64_t screen_row = term_.scrollbar().offset + row;
  return Point{Coord::Screen, col, static_cast<std::uint32_t>(screen_row)};
}

void Ghostty::select_start(std::uint16_t col, std::uint16_t row, engine::Side side,
                           engine::SelectionKind kind) {
  // Dropped before the lookup, so that a start which finds no cell leaves no old anchor for
  // select_extend to use.
  anchor_.reset();
  force_full_ = true;
  const Point p = screen_point(col, row);
  auto ref = term_.ref(p);
  if (!ref) {
    term_.set_selection(std::nullopt);
    return;
  }
  anchor_ = Anchor{term_.track(*ref), side, kind};
  // The other kinds select the word or line under the pointer at once, with the same point as both
  // anchor and current end.
  if (kind == engine::SelectionKind::Simple)
    term_.set_selection(std::nullopt);  // nothing is selected until the pointer moves
  else
    extend_to(p, side);
}

void Ghostty::select_extend(std::uint16_t col, std::uint16_t row, engine::Side side) {
  if (!anchor_) return;
  extend_to(screen_point(col, row), side);
  force_full_ = true;
}

// Works out the selection anew from the anchor and the pointer's cell, so a drag can shrink or
// turn round as well as grow. The anchor's position is asked for on each call, since its row may
// have changed since the press.
void Ghostty::extend_to(const Point& current, engine::Side side) {
  auto anchor_ref = anchor_->ref.snapshot();
  auto anchor = anchor_ref ? term_.point_of(*anchor_ref, Coord::Screen) : std::nullopt;
  auto current_ref = term_.ref(current);
  // The anchor itself is kept here, so a later extend can select again.
  if (!anchor || !current_ref) {
    term_.set_selection(std::nullopt);
    return;
  }
  switch (anchor_->kind) {
    case engine::SelectionKind::Word:
    case engine::SelectionKind::Lines: {
      const bool words = anchor_->kind == engine::SelectionKind::Word;
      const std::u32string& boundary = engine::Grid::word_boundaries();
      auto a = words ? term_.select_word(*anchor_ref, boundary) : term_.select_line(*anchor_ref);
      auto c = words ? term_.select_word(*current_ref, boundary) : term_.select_line(*current_ref);
      // With no word or line at one of the ends, the selection set before stays as it is.
      if (!a || !c) return;
      // Covers both units whole, whichever way the drag goes: from a word at columns 10 to 14 back
      // to one at 2 to 5 of the same row gives 2 to 14.
      term_.set_selection(ghostty_vt::Selection{before(c->start, a->start) ? c->start : a->start,
                                                before(a->end, c->end) ? c->end : a->end});
      return;
    }
    case engine::SelectionKind::Simple:
      break;
  }
  Point start = *anchor, end = current;
  engine::Side start_side = anchor_->side, end_side = side;
  // Each side is swapped along with its point, because it tells which half of that very cell was
  // hit.
  if (before(end, start)) {
    std::swap(start, end);
    std::swap(start_side, end_side);
  }
  const std::uint16_t last_col = static_cast<std::uint16_t>(term_.cols() - 1);
  // A start on the right half leaves its cell out, so the selection begins at the next cell, which
  // after the last column is column 0 of the row below.
  if (start_side == engine::Side::Right) {
    if (start.col < last_col) {
      ++start.col;
    } else {
      start.col = 0;
      ++start.row;
    }
  }
  if (end_side == engine::Side::Left) {
    if (end.col > 0) {
      --end.col;
    } else if (end.row > 0) {
      end.col = last_col;
      --end.row;
    } else {
      // The end lies before the very first cell, so nothing is covered.
      term_.set_selection(std::nullopt);
      return;
    }
  }
  // Pressing on the right half of column 4 and releasing on the left half of column 5 gives start
  // 5 and end 4: no cell was crossed in full.
  if (before(end, start)) {
    term_.set_selection(std::nullopt);
    return;
  }
  term_.set_selection(ghostty_vt::Selection{start, end});
}

void Ghostty::select_clear() {
  anchor_.reset();
  if (term_.selection()) {
    term_.set_selection(std::nullopt);
    force_full_ = true;
  }
}

std::optional<std::string> Ghostty::selection_text() const {
  const auto selection = term_.selection();
  if (!selection) return std::nullopt;
  std::string out = term_.format_plain(*selection);
  while (!out.empty() && out.back() == '\n') out.pop_back();

  // The formatter drops the blanks at the end of each row; give back those of
  // the last row when text follows them outside the selection.
  const Point& end = selection->end;
  // First selected column of the last row: the selection's own start if it has one row, otherwise
  // column 0.
  const std::uint16_t part_start = selection->start.row == end.row ? selection->start.col : 0;
  auto blank_at = [this, &end](std::uint16_t col) {
    auto ref = term_.ref({Coord::Screen, col, end.row});
    if (!ref) return true;
    std::u32string_view g = term_.graphemes(*ref);
    return g.empty() || g == U" ";
  };
  bool text_after = false;
  for (std::uint16_t c = end.col + 1; c < term_.cols() && !text_after; ++c)
    text_after = !blank_at(c);
  if (text_after) {
    std::size_t blanks = 0;
    // The counter is signed and wider than a column, so it can reach -1 and end the loop when
    // part_start is 0. For "ab  cd" with columns 0 to 3 selected, it counts 2 and the result is
    // "ab" with two spaces.
    for (long c = end.col; c >= part_start && blank_at(static_cast<std::uint16_t>(c)); --c)
      ++blanks;
    if (blanks > 0) {
      const bool whole_part_blank = blanks == static_cast<std::size_t>(end.col - part_start + 1);
      bool continues = false;
      if (end.row > 0)
        if (auto above = term_.ref({Coord::Screen, 0, end.row - 1}))
          continues = term_.row_wrapped(*above);
      // A last row whose selected part is all blank lost its line break along with its blanks. It
      // gets one back unless the row above wraps into it, as then both are one line.
      if (whole_part_blank && selection->start.row != end.row && !continues) out += '\n';
      out.append(blanks, ' ');
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<engine::Link> Ghostty::link_at(std::uint16_t col, std::uint16_t row) const {
  col = std::min<std::uint16_t>(col, static_cast<std::uint16_t>(cols_ - 1));
  row = std::min<std::uint16_t>(row, static_cast<std::uint16_t>(rows_ - 1));
  auto ref_at = [this, row](std::uint16_t c) { return term_.ref({Coord::Viewport, c, row}); };
  auto here = ref_at(col);
  if (!here) return std::nullopt;

  const std::string_view uri = term_.hyperlink_uri(*here);
  // Cells with an image URI go on to the text search below instead of being returned as links.
  if (!uri.empty() && !uri.starts_with(kImageScheme)) {
    // Cells are matched by URI text, so touching links with equal URIs count as one.
    auto same = [&](std::uint16_t c) {
      auto r = ref_at(c);
      return r && term_.hyperlink_uri(*r) == uri;
    };
    // The span is [x0, x1) within this row: column 7 of a link on columns 5 to 9 gives 5 and 10.
    std::uint16_t x0 = col, x1 = col + 1;
    while (x0 > 0 && same(x0 - 1)) --x0;
    while (x1 < cols_ && same(x1)) ++x1;
    return engine::Link{std::string(uri), row, x0, x1, true};
  }

  // The search reads the cell's logical line, so a link that wraps is
  // found whole.
  const ghostty_vt::Scrollbar bar = term_.scrollbar();
  const auto asked = static_cast<int>(bar.offset + row);  // in screen rows, 0 the oldest
  // Row numbers here are relative to the asked row: 0 is that row and -1 the one above.
  auto cell = [&](int r, std::uint16_t c) {
    return term_.ref({Coord::Screen, c, static_cast<std::uint32_t>(asked + r)});
  };
  auto wraps = [&](int r) {
    auto first = cell(r, 0);
    return first && term_.row_wrapped(*first);
  };
  // Adds one value per column, so that an index in the row's text is also its column. That is why
  // spacers give 0 and a cluster gives just its first code point.
  auto append = [&](int r, std::vector<std::uint32_t>& out) {
    for (std::uint16_t c = 0; c < cols_; ++c) {
      auto ref = cell(r, c);
      if (!ref) break;
      const ghostty_vt::Wide wide = term_.wide(*ref);
      std::u32string_view g = term_.graphemes(*ref);
      if (wide == ghostty_vt::Wide::SpacerTail || wide == ghostty_vt::Wide::SpacerHead)
        out.push_back(0);
      else
        out.push_back(g.empty() ? U' ' : g.front());
    }
  };
  // The second and third arguments are the numbers of rows above and below the asked one: with 100
  // rows in total and row 97 asked, 97 and 2.
  return links::read_line(cols_, asked, static_cast<int>(bar.total) - 1 - asked, wraps, append)
      .link_at(col, row);
}

}  // namespace vsl_term::ghostty
