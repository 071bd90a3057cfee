/*
 * Moves, recycles and resizes the rows of a screen while keeping references into its text valid. A
 * line is known by an absolute number, first_abs_ + hist_len_ + y for screen row y, and a
 * reference stores that number, so a line pushed into the history keeps its references without an
 * update. Scrolling therefore has an order: references are dropped or shifted while abs_of() still
 * describes the old layout, and the row indices and the ring move afterwards. Indices dropped from
 * the screen go to free_rows_, from which new_row() serves the next rows.
 */
#include "vt/screen.h"

#include <algorithm>
#include <cstring>

namespace vt {

namespace {

// A cell nothing distinguishes from one never written: all sixteen bytes zero.
bool is_plain_blank(const Cell& c) {
  // Copying into two words avoids aliasing trouble and makes one test of sixteen. A cell holding a
  // space character does not count as blank here.
  uint64_t w[2];
  std::memcpy(w, &c, sizeof w);
  return (w[0] | w[1]) == 0;
}

bool is_zero(const Cell& c) {
  return is_plain_blank(c);
}

}  // namespace

Screen::Screen(uint16_t cols, uint16_t rows, size_t history_limit)
    : cols_(cols), rows_(rows), hist_limit_(history_limit) {
  Cell blank;
  screen_.reserve(rows);
  for (int y = 0; y < rows; ++y) {
    uint32_t idx = new_row();
    fill_row(pool_[idx], blank);
    screen_.push_back(idx);
  }
  damage_.assign(rows, Damage{});
}

// The row comes back with the cells, flags and extent its last use left, so each caller fills it.
// Growing pool_ may move its rows: a Row& taken earlier is dead after this call, while an index
// stays good.
uint32_t Screen::new_row() {
  if (!free_rows_.empty()) {
    uint32_t idx = free_rows_.back();
    free_rows_.pop_back();
    return idx;
  }
  pool_.emplace_back();
  return uint32_t(pool_.size() - 1);
}

// extent_ bounds the cells that may differ from plain blank, with 0xFFFF standing for the whole
// row. A row 200 wide with extent 12 clears only 12 cells, while a coloured blank has to be
// written everywhere.
void Screen::fill_row(Row& r, const Cell& blank) {
  if (is_zero(blank)) {
    // Cells at or past the extent are blank already, and so are new ones.
    const size_t dirty = std::min<size_t>({r.extent_, r.cells_.size(), cols_});
    r.cells_.resize(cols_);
    std::memset(static_cast<void*>(r.cells_.data()), 0, dirty * sizeof(Cell));
    r.extent_ = 0;
  } else {
    r.cells_.resize(cols_);
    std::fill(r.cells_.begin(), r.cells_.end(), blank);
    r.extent_ = 0xFFFF;
  }
  r.flags_ = 0;
}

void Screen::move_refs(int y0, int y1, int delta, int lo, int hi) {
  // live_refs_ counts the handles in use, even those whose content is gone, so zero proves there
  // is nothing to walk.
  if (live_refs_ == 0 || y0 > y1) return;
  int64_t a0 = abs_of(y0), a1 = abs_of(y1);
  for (Ref& r : refs_) {
    if (!r.live || r.abs < a0 || r.abs > a1) continue;
    int y = int(r.abs - abs_of(0)) + delta;
    if (y < lo || y > hi) {
      r.live = false;
      continue;
    }
    r.abs += delta;
  }
}

void Screen::drop_refs(int y0, int y1) {
  // The allowed range, y1 + 1 to y1, is empty, so each live reference on these rows fails the
  // check and is dropped.
  move_refs(y0, y1, 0, y1 + 1, y1);
}

void Screen::scroll_up(int top, int bottom, int n, bool to_history, const Cell& blank) {
  n = std::min(n, bottom - top + 1);
  if (n <= 0) return;
  damage_all_ = true;
  if (to_history && top == 0 && hist_limit_ > 0) {
    // Content moving into the history keeps its absolute line numbers; rows
    // below the region stay where they are on screen, so theirs grow by n.
    if (live_refs_)
      for (Ref& r : refs_)
        if (r.live && r.abs >= abs_of(bottom + 1)) r.abs += n;
    // The text moves into a packed history line trimmed of its blank end;
    // the screen row itself stays (warm in the cache) and comes back blank
    // at the bottom.
    for (int i = 0; i < n; ++i) {
      PackedRow* to;
      if (hist_len_ == hist_limit_) {
        // A full ring reuses the slot of its oldest line. Raising first_abs_ while hist_len_ falls
        // keeps abs_of(0) level until the line is counted below.
        to = &hist_[hist_head_];
        if (++hist_head_ == hist_limit_) hist_head_ = 0;
        ++first_abs_;
        --hist_len_;
      } else {
        // The ring grows with use: until it first fills, its head is 0 and
        // the next slot is at most one past its end.
        const size_t j = hist_slot(hist_len_);
        if (j < hist_.size()) {
          to = &hist_[j];
        } else {
          if (hist_.size() == hist_.capacity())
            hist_.reserve(std::min(hist_limit_, std::max<size_t>(64, hist_.size() * 2)));
          to = &hist_.emplace_back();
        }
      }
      const Row& from = pool_[screen_[size_t(i)]];
      size_t used = std::min<size_t>(from.cells_.size(), from.extent_);
      while (used > 0 && is_plain_blank(from.cells_[used - 1])) --used;
      to->pack(std::span(from.cells_.data(), used), from.flags_);
      ++hist_len_;
      if (hist_len_ == hist_limit_) hist_[hist_head_].prefetch();
    }
    std::rotate(screen_.begin(), screen_.begin() + n, screen_.begin() + bottom + 1);
    for (int y = bottom - n + 1; y <= bottom; ++y) fill_row(row(y), blank);
    return;
  } else {
    // Rows leaving at the top lose their references before the rest shift up; in the reverse order
    // the shifted ones would be dropped too.
    drop_refs(top, top + n - 1);
    move_refs(top + n, bottom, -n, top, bottom);
    for (int i = 0; i < n; ++i) free_rows_.push_back(screen_[size_t(top + i)]);
  }
  std::copy(screen_.begin() + top + n, screen_.begin() + bottom + 1, screen_.begin() + top);
  for (int y = bottom - n + 1; y <= bottom; ++y) {
    uint32_t idx = new_row();
    fill_row(pool_[idx], blank);
    screen_[size_t(y)] = idx;
  }
}

void Screen::scroll_down(int top, int bottom, int n, const Cell& blank) {
  n = std::min(n, bottom - top + 1);
  if (n <= 0) return;
  damage_all_ = true;
  drop_refs(bottom - n + 1, bottom);
  move_refs(top, bottom - n, n, top, bottom);
  for (int y = bottom - n + 1; y <= bottom; ++y) free_rows_.push_back(screen_[size_t(y)]);
  std::copy_backward(screen_.begin() + top, screen_.begin() + bottom - n + 1,
                     screen_.begin() + bottom + 1);
  for (int y = top; y < top + n; ++y) {
    uint32_t idx = new_row();
    fill_row(pool_[idx], blank);
    screen_[size_t(y)] = idx;
  }
}

// The caller must keep n within rows_. References on the rows that stay need no shift: row y
// becomes y + n while hist_len_ falls by n, so the absolute number is unchanged.
void Screen::pull_from_history(int n) {
  n = std::min<int>(n, int(hist_len_));
  if (n <= 0) return;
  damage_all_ = true;
  drop_refs(rows_ - n, rows_ - 1);
  for (int y = rows_ - n; y < rows_; ++y) free_rows_.push_back(screen_[size_t(y)]);
  std::copy_backward(screen_.begin(), screen_.end() - n, screen_.end());
  // Newest line first: each step takes the last history line and puts it in the lowest open row,
  // so hist_head_ stays put.
  for (int i = n - 1; i >= 0; --i) {
    --hist_len_;
    const PackedRow& p = hist_[hist_slot(hist_len_)];
    uint32_t idx = new_row();
    Row& r = pool_[idx];
    p.unpack(r.cells_);
    // A history line may be narrower or wider than the screen now is.
    r.cells_.resize(cols_, Cell{});
    r.flags_ = p.flags();
    r.extent_ = 0xFFFF;
    screen_[size_t(i)] = idx;
  }
  // The numbers given up here are used again by later lines, so copies cached under them could
  // show old text.
  forget_unpacked();
}

const Row& Screen::history_row(size_t i) const {
  // Slots are keyed by absolute number and not by i, so they stay valid when new lines shift the
  // positions.
  const int64_t abs = first_abs_ + int64_t(i);
  for (const Unpacked& u : unpacked_)
    if (u.abs == abs) return u.row;
  Unpacked& u = unpacked_[next_unpacked_];
  next_unpacked_ = (next_unpacked_ + 1) % kUnpacked;
  const PackedRow& p = hist_[hist_slot(i)];
  p.unpack(u.row.cells_);
  u.row.flags_ = p.flags();
  u.row.extent_ = 0xFFFF;
  u.abs = abs;
  return u.row;
}

void Screen::clear_history() {
  // Advancing past the cleared lines leaves abs_of(0) as it was: screen references hold, and
  // history ones fall below first_abs_, where point() rejects them.
  first_abs_ += int64_t(hist_len_);
  hist_.clear();
  hist_.shrink_to_fit();
  hist_head_ = 0;
  hist_len_ = 0;
  damage_all_ = true;
  forget_unpacked();
}

void Screen::resize(uint16_t cols, uint16_t rows, const Cell& blank) {
  if (cols != cols_) {
    for (uint32_t idx : screen_) {
      auto& cells = pool_[idx].cells_;
      cells.resize(cols, blank);
      // Narrowing can cut a wide character from its spacer; the half left in the last column is
      // blanked.
      if (cols < cols_ && cells.back().width() == Width::Wide) cells.back() = blank;
      if (cols < cols_) pool_[idx].flags_ &= uint8_t(~Row::kWrapped);
    }
    cols_ = cols;
  }
  if (rows < rows_) {
    drop_refs(rows, rows_ - 1);
    for (int y = rows; y < rows_; ++y) free_rows_.push_back(screen_[size_t(y)]);
    screen_.resize(rows);
  } else {
    for (int y = rows_; y < rows; ++y) {
      uint32_t idx = new_row();
      Row& r = pool_[idx];
      r.cells_.assign(cols_, blank);
      r.flags_ = 0;
      screen_.push_back(idx);
    }
  }
  rows_ = rows;
  damage_.assign(rows, Damage{});
  damage_all_ = true;
}

void Screen::reset_damage() {
  std::fill(damage_.begin(), damage_.end(), Damage{});
  damage_all_ = false;
}

CellRef Screen::track(Point p) {
  Ref r{abs_of(p.line), p.col, true, true};
  ++live_refs_;
  if (!free_refs_.empty()) {
    CellRef id = free_refs_.back();
    free_refs_.pop_back();
    refs_[id] = r;
    return id;
  }
  refs_.push_back(r);
  return CellRef(refs_.size() - 1);
}

bool Screen::owns(CellRef ref) const {
  return ref < refs_.size();
}

std::optional<Point> Screen::point(CellRef ref) const {
  if (ref >= refs_.size() || !refs_[ref].live) return std::nullopt;
  const Ref& r = refs_[ref];
  if (r.abs < first_abs_) return std::nullopt;
  int64_t line = r.abs - abs_of(0);
  if (line >= rows_) return std::nullopt;
  return Point{int(line), std::min<uint16_t>(r.col, uint16_t(cols_ - 1))};
}

void Screen::untrack(CellRef ref) {
  // The used flag makes a second untrack() harmless; otherwise the id would enter free_refs_ twice
  // and be handed to two owners.
  if (ref >= refs_.size() || !refs_[ref].used) return;
  refs_[ref].used = refs_[ref].live = false;
  free_refs_.push_back(ref);
  --live_refs_;
}

void Screen::adopt_refs(Screen& old) {
  refs_ = std::move(old.refs_);
  free_refs_ = std::move(old.free_refs_);
  live_refs_ = old.live_refs_;
  invalidate_refs();
}

void Screen::invalidate_refs() {
  for (Ref& r : refs_) r.live = false;
}

bool Screen::shed_history_extras() {
  size_t holding = 0;
  for (size_t i = 0; i < hist_len_; ++i)
    holding += (hist_[hist_slot(i)].flags() & Row::kHasHandles) != 0;
  if (holding == 0) return false;
  // Rounded up so that a lone row is shed as well: 5 rows give 3, 1 gives 1.
  size_t shed = (holding + 1) / 2;
  for (size_t i = 0; i < hist_len_ && shed > 0; ++i) {
    PackedRow& p = hist_[hist_slot(i)];
    if (!(p.flags() & Row::kHasHandles)) continue;
    if (!p.drop_extras()) p.set_flags(uint8_t(p.flags() & ~Row::kHasHandles));
    --shed;
  }
  forget_unpacked();
  return true;
}

}  // namespace vt
