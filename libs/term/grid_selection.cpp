// Selections of the desktop engine: made by the pointer on view cells, kept
// as tracked core references so they follow the text while it scrolls.
#include <algorithm>

#include "term/grid.h"

namespace vsl_term::engine {

const std::u32string& Grid::word_boundaries() {
  // Space, tab, every ASCII punctuation character but "_", and the box-drawing
  // vertical line that tools draw between columns.
  static const std::u32string chars = U" \t!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~\u2502";
  return chars;
}

vt::Point Grid::view_point(std::uint16_t col, std::uint16_t row) const {
  col = std::min<std::uint16_t>(col, cols_ - 1);
  row = std::min<std::uint16_t>(row, rows_ - 1);
  return {static_cast<int>(row) - static_cast<int>(term_.view_offset()), col};
}

void Grid::drop_selection() {
  if (!selection_) return;
  term_.untrack(selection_->anchor);
  term_.untrack(selection_->end);
  selection_.reset();
}

void Grid::select_start(std::uint16_t col, std::uint16_t row, Side side, SelectionKind kind) {
  drop_selection();
  vt::Point at = view_point(col, row);
  selection_ = Selection{kind, term_.track(at), side, term_.track(at), side};
  force_full_ = true;
}

void Grid::select_extend(std::uint16_t col, std::uint16_t row, Side side) {
  if (!selection_) return;
  term_.untrack(selection_->end);
  selection_->end = term_.track(view_point(col, row));
  selection_->end_side = side;
  force_full_ = true;
}

void Grid::select_clear() {
  if (!selection_) return;
  drop_selection();
  force_full_ = true;
}

std::optional<Grid::Range> Grid::selection_range() const {
  if (!selection_) return std::nullopt;
  auto a = term_.point(selection_->anchor);
  auto b = term_.point(selection_->end);
  if (!a || !b) return std::nullopt;  // the text it was on has gone
  Side a_side = selection_->anchor_side, b_side = selection_->end_side;
  if (*b < *a) {
    std::swap(a, b);
    std::swap(a_side, b_side);
  }
  vt::Point start = *a, end = *b;
  const std::uint16_t last_col = cols_ - 1;

  switch (selection_->kind) {
    case SelectionKind::Simple:
      // A pointer on the right half of a cell starts after it; one on the
      // left half of a cell ends before it.
      if (a_side == Side::Right) {
        if (start.col < last_col) {
          ++start.col;
        } else {
          ++start.line;
          start.col = 0;
        }
      }
      if (b_side == Side::Left) {
        if (end.col > 0) {
          --end.col;
        } else {
          if (end.line <= -static_cast<int>(term_.history_size())) return std::nullopt;
          --end.line;
          end.col = last_col;
        }
      }
      if (end < start) return std::nullopt;
      break;
    case SelectionKind::Word: {
      if (auto w = term_.word_at(start, word_boundaries())) start = w->first;
      if (auto w = term_.word_at(end, word_boundaries())) end = w->second;
      break;
    }
    case SelectionKind::Lines:
      start = term_.logical_line_at(start).first;
      end = term_.logical_line_at(end).second;
      start.col = 0;
      end.col = last_col;
      break;
  }
  return Range{start, end};
}

std::optional<std::string> Grid::selection_text() const {
  auto range = selection_range();
  if (!range) return std::nullopt;
  std::string text = term_.text(range->start, range->end);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vsl_term::engine
