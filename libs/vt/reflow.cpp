// Laying the history and screen out again at a new width: rows a soft wrap
// joined become one logical line again, and each line wraps anew, so
// narrowing and widening back gives the long lines back whole.
#include <algorithm>
#include <cstring>

#include "vt/screen.h"

namespace vt {

namespace {

bool plain_blank(const Cell& c) {
  uint64_t w[2];
  std::memcpy(w, &c, sizeof w);
  return (w[0] | w[1]) == 0;
}

size_t trimmed(const std::vector<Cell>& cells, size_t n) {
  n = std::min(n, cells.size());
  while (n > 0 && plain_blank(cells[n - 1])) --n;
  return n;
}

Cell leading_spacer() {
  Cell c;
  c.attrs = uint16_t(uint16_t(Width::LeadingSpacer) << attr::width_shift);
  return c;
}

struct Place {
  size_t row;  // index into the new rows
  uint16_t col;
};

// Lays the cells of one logical line into rows of `cols`, appending to `out`;
// `at[i]` is where cell i went. Answers where a cell just past the end goes.
Place lay(const std::vector<Cell>& line, uint16_t cols, uint8_t flags, std::vector<Row>& out,
          std::vector<Place>& at, auto&& new_row) {
  at.assign(line.size(), Place{});
  Row* r = &new_row(flags);
  uint16_t col = 0;
  auto next_row = [&] {
    Screen::flags(*r) |= 1;  // Row::kWrapped
    r = &new_row(flags);
    col = 0;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    Cell c = line[i];
    const Width w = c.width();
    if (w == Width::Wide && cols < 2) {
      // No room for it at all: a blank in its place, its spacer dropped.
      c = Cell{};
    } else if (w == Width::Spacer && cols < 2) {
      at[i] = Place{out.size() - 1, uint16_t(col ? col - 1 : 0)};
      continue;
    }
    if (col == cols) next_row();
    if (w == Width::Wide && cols >= 2 && col == cols - 1) {
      Screen::cells(*r)[col] = leading_spacer();
      next_row();
    }
    Screen::cells(*r)[col] = c;
    at[i] = Place{out.size() - 1, col};
    ++col;
  }
  if (col == cols) next_row();
  return Place{out.size() - 1, col};
}

}  // namespace

bool Screen::reflow(uint16_t cols, uint16_t rows, int& cx, int& cy, bool after_cursor,
                    bool pull_on_grow) {
  // The old rows in order: the history, then the screen down to its last
  // written row or the cursor's.
  // Screen rows by their pool index; history lines by their ring slot, with
  // the top bit set.
  constexpr uint32_t kHistory = 0x80000000u;
  std::vector<uint32_t> old;
  old.reserve(hist_len_ + rows_);
  for (size_t i = 0; i < hist_len_; ++i) old.push_back(kHistory | uint32_t(hist_slot(i)));
  int last = cy;
  for (int y = rows_ - 1; y > cy; --y) {
    const Row& r = row(y);
    if (trimmed(r.cells_, std::min<size_t>(r.cells_.size(), r.extent_)) > 0 || r.wrapped()) {
      last = y;
      break;
    }
  }
  for (int y = 0; y <= last; ++y) old.push_back(screen_[size_t(y)]);
  const size_t cursor_old = hist_len_ + size_t(cy);

  std::vector<Row> out;
  out.reserve(old.size() + rows);
  auto new_row = [&](uint8_t flags) -> Row& {
    Row& r = out.emplace_back();
    r.cells_.assign(cols, Cell{});
    r.flags_ = flags;
    r.extent_ = 0xFFFF;
    return r;
  };
  std::vector<size_t> line_start(old.size());  // offset of each old row in its line
  Place cursor{};
  bool pending = false;
  std::vector<Cell> line;
  std::vector<Place> at;

  struct RefAt {
    size_t ref;
    size_t old_row;
    uint16_t col;
  };
  std::vector<RefAt> refs;
  for (size_t i = 0; i < refs_.size(); ++i) {
    Ref& r = refs_[i];
    if (!r.live) continue;
    const int64_t k = r.abs - first_abs_;
    if (k < 0 || size_t(k) >= old.size()) {
      r.live = false;
      continue;
    }
    refs.push_back({i, size_t(k), r.col});
  }
  std::sort(refs.begin(), refs.end(),
            [](const RefAt& a, const RefAt& b) { return a.old_row < b.old_row; });
  size_t next_ref = 0;
  std::vector<std::pair<size_t, Place>> moved_refs;

  auto wrapped = [&](uint32_t o) {
    return (o & kHistory ? hist_[o & ~kHistory].flags() : pool_[o].flags_) & Row::kWrapped;
  };
  Row unpacked;
  auto old_row = [&](uint32_t o) -> const Row& {
    if (!(o & kHistory)) return pool_[o];
    const PackedRow& p = hist_[o & ~kHistory];
    p.unpack(unpacked.cells_);
    unpacked.flags_ = p.flags();
    unpacked.extent_ = 0xFFFF;
    return unpacked;
  };
  for (size_t i = 0; i < old.size();) {
    // One logical line: rows i..j, each but the last wrapped.
    size_t j = i;
    while (j + 1 < old.size() && wrapped(old[j])) ++j;
    line.clear();
    uint8_t flags = 0;
    for (size_t k = i; k <= j; ++k) {
      const Row& r = old_row(old[k]);
      flags |= r.flags_ & Row::kHasHandles;
      line_start[k] = line.size();
      const size_t n = k < j ? std::max<size_t>(r.cells_.size(), cols_)
                             : trimmed(r.cells_, std::min<size_t>(r.cells_.size(), r.extent_));
      for (size_t x = 0; x < n; ++x) {
        const Cell c = r.at(x);
        // The free last column of a wrapped row belongs to no character.
        if (k < j && c.width() == Width::LeadingSpacer) continue;
        line.push_back(c);
      }
    }
    size_t cursor_at = 0;
    const bool has_cursor = cursor_old >= i && cursor_old <= j;
    if (has_cursor) {
      cursor_at = line_start[cursor_old] + size_t(cx) + (after_cursor ? 1 : 0);
      if (line.size() < cursor_at) line.resize(cursor_at, Cell{});
    }
    const size_t first_row = out.size();
    const Place end = lay(line, cols, flags, out, at, new_row);
    if (has_cursor) cursor = cursor_at < line.size() ? at[cursor_at] : end;
    // A line that ends exactly at the right edge took a blank row for the
    // cell past its end: a cursor there waits at the edge to wrap instead.
    if (end.col == 0 && out.size() - 1 > first_row) {
      out.pop_back();
      Screen::flags(out.back()) &= uint8_t(~1);
      if (has_cursor && cursor_at == line.size()) {
        cursor = Place{out.size() - 1, uint16_t(cols - 1)};
        pending = true;
      }
    }
    for (; next_ref < refs.size() && refs[next_ref].old_row <= j; ++next_ref) {
      const RefAt& ra = refs[next_ref];
      const size_t offset = line_start[ra.old_row] + ra.col;
      const Place past{out.size() - 1, std::min<uint16_t>(ra.col, uint16_t(cols - 1))};
      moved_refs.emplace_back(ra.ref, offset < line.size() ? at[offset] : past);
    }
    i = j + 1;
  }
  if (out.empty()) new_row(0);

  // The last written row stays on its screen row (the blank rows below it
  // stay as many) where the rows above allow; a taller screen pulls history
  // down when asked to, and a shorter one keeps that row on it.
  const size_t total = out.size();
  const size_t end_row = rows > rows_ && pull_on_grow ? size_t(last) + (rows - rows_)
                                                      : std::min<size_t>(size_t(last), rows - 1u);
  size_t start = total - 1 > end_row ? total - 1 - end_row : 0;
  start = std::min(start, cursor.row);
  const size_t dropped = start > hist_limit_ ? start - hist_limit_ : 0;
  const size_t history = start - dropped;

  // The new history, packed and trimmed of its blank ends, then the pool of
  // the screen.
  pool_.clear();
  free_rows_.clear();
  hist_.clear();
  screen_.clear();
  hist_.reserve(std::min(hist_limit_, std::max<size_t>(64, start - dropped)));
  for (size_t k = dropped; k < start; ++k) {
    const Row& r = out[k];
    hist_.emplace_back().pack(std::span(r.cells_.data(), trimmed(r.cells_, r.cells_.size())),
                              r.flags_);
  }
  forget_unpacked();
  for (size_t y = 0; y < rows; ++y) {
    screen_.push_back(uint32_t(pool_.size()));
    if (start + y < total) {
      pool_.push_back(std::move(out[start + y]));
    } else {
      Row& r = pool_.emplace_back();
      r.cells_.assign(cols, Cell{});
      r.extent_ = 0;
    }
  }
  hist_head_ = 0;
  hist_len_ = history;
  first_abs_ += int64_t(dropped);
  cols_ = cols;
  rows_ = rows;
  damage_.assign(rows, Damage{});
  damage_all_ = true;

  for (auto& [ref, place] : moved_refs) {
    Ref& r = refs_[ref];
    if (place.row < dropped || place.row >= start + rows) {
      r.live = false;
      continue;
    }
    r.abs = first_abs_ - int64_t(dropped) + int64_t(place.row);
    r.col = place.col;
  }
  cx = cursor.col;
  cy = int(cursor.row - start);
  return pending;
}

}  // namespace vt
