#pragma once
// Storage of one screen (main or alternate): its rows, the history above it,
// per-row damage, and the tracked cell references that follow its content.
//
// Screen rows live in a pool and are addressed by index, so scrolling moves
// small indices instead of cells. A row scrolling into the history is packed
// (see PackedRow) into the ring slot of the line that falls out of a full
// history, and its screen row comes back blank at the bottom, so steady
// scrolling copies a row's text once and allocates nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vt/cell.h"
#include "vt/packed_row.h"
#include "vt/terminal.h"

namespace vt {

class Screen {
 public:
  Screen(uint16_t cols, uint16_t rows, size_t history_limit);

  uint16_t cols() const { return cols_; }
  uint16_t rows() const { return rows_; }
  size_t history_size() const { return hist_len_; }
  size_t history_limit() const { return hist_limit_; }

  Row& row(int y) { return pool_[screen_[size_t(y)]]; }
  const Row& row(int y) const { return pool_[screen_[size_t(y)]]; }
  // line >= 0: screen row; line < 0: history, -1 the newest. A history line
  // is unpacked into one of a few slots reused in turn: its reference lasts
  // until kUnpacked other history lines have been read, or it changes.
  const Row& line(int l) const { return l >= 0 ? row(l) : history_row(hist_len_ + size_t(l)); }
  // Changes line l through f(Row&); a history line is unpacked for it and
  // packed again after.
  template <typename F>
  void edit_line(int l, F&& f) {
    if (l >= 0) return void(f(row(l)));
    PackedRow& p = hist_[hist_slot(hist_len_ + size_t(l))];
    Row r;
    p.unpack(r.cells_);
    r.flags_ = p.flags();
    f(r);
    p.pack(r.cells_, r.flags_);
    forget_unpacked();
  }
  // Mutable cells of a row. Any change through cells() may touch every cell;
  // cells_upto(r, x1) promises that nothing at or past column x1 changes, so
  // the blank end of the row stays known (moving rows into the history
  // copies only up to it).
  // Rows written through cells() may take wide characters; a caller of
  // cells_upto() that writes one says so with mark_wide().
  static std::vector<Cell>& cells(Row& r) {
    r.extent_ = 0xFFFF;
    r.flags_ |= Row::kMayHaveWide;
    return r.cells_;
  }
  static Cell* cells_upto(Row& r, int x1) {
    if (x1 > r.extent_) r.extent_ = uint16_t(x1);
    return r.cells_.data();
  }
  static uint8_t& flags(Row& r) { return r.flags_; }
  static void mark_wide(Row& r) { r.flags_ |= Row::kMayHaveWide; }
  static bool may_have_wide(const Row& r) { return r.flags_ & Row::kMayHaveWide; }

  // Scroll rows [top, bottom] up by n. When `to_history`, the rows leaving the
  // top go into the history (top must be 0); otherwise they are dropped. New
  // rows at the bottom are filled with `blank`.
  void scroll_up(int top, int bottom, int n, bool to_history, const Cell& blank);
  void scroll_down(int top, int bottom, int n, const Cell& blank);
  // Move n history lines back onto the top of the screen, pushing the bottom
  // rows off (used when the screen grows).
  void pull_from_history(int n);
  void clear_history();

  void resize(uint16_t cols, uint16_t rows, const Cell& blank);
  // Lays the history and screen out again at a new width (and height):
  // soft-wrapped rows join into their lines, which wrap anew. The cursor
  // (cx, cy; just past its cell when `after_cursor`) keeps its character;
  // the last written row keeps its place on screen where the rows above
  // allow, growing with the screen when `pull_on_grow`. True when the cursor
  // ends just past a line that fills its last row: it waits there to wrap.
  bool reflow(uint16_t cols, uint16_t rows, int& cx, int& cy, bool after_cursor, bool pull_on_grow);
  void fill_row(Row& r, const Cell& blank);

  // Damage.
  void damage_cells(int y, int x0, int x1) {
    Damage& d = damage_[size_t(y)];
    if (d.x0 >= d.x1) {
      d.x0 = uint16_t(x0), d.x1 = uint16_t(x1);
    } else {
      if (x0 < d.x0) d.x0 = uint16_t(x0);
      if (x1 > d.x1) d.x1 = uint16_t(x1);
    }
  }
  void damage_row(int y) { damage_[size_t(y)] = {0, cols_}; }
  void damage_everything() { damage_all_ = true; }
  bool damaged_all() const { return damage_all_; }
  Damage damage(int y) const { return damage_[size_t(y)]; }
  void reset_damage();

  // Tracked references.
  CellRef track(Point p);
  std::optional<Point> point(CellRef ref) const;
  void untrack(CellRef ref);
  void invalidate_refs();
  // Takes over the reference handles of a screen this one replaces, all of
  // them invalid, so handles the owner still holds stay distinct from new ones.
  void adopt_refs(Screen& old);
  bool owns(CellRef ref) const;

  // Lets go of the extras (hyperlinks, underline colours) of the older half
  // of the history rows that hold handles; false when none holds any.
  bool shed_history_extras();

  // Calls f(cell) with each cell (or a cell standing for it) that holds a
  // cluster or extra handle, in the screen and the history, for sweeping
  // the handle tables; rows found to hold none are marked so.
  template <typename F>
  void each_handle(F&& f) {
    for (size_t i = 0; i < hist_len_; ++i) {
      PackedRow& p = hist_[hist_slot(i)];
      if ((p.flags() & Row::kHasHandles) && !p.each_handle(f))
        p.set_flags(uint8_t(p.flags() & ~Row::kHasHandles));
    }
    for (uint32_t idx : screen_) {
      Row& r = pool_[idx];
      if (!(r.flags_ & Row::kHasHandles)) continue;
      bool any = false;
      for (const Cell& c : r.cells_)
        if (c.is_cluster() || c.extra) f(c), any = true;
      if (!any) r.flags_ &= uint8_t(~Row::kHasHandles);
    }
    forget_unpacked();
  }

 private:
  static constexpr size_t kUnpacked = 4;
  size_t hist_slot(size_t i) const {
    size_t j = hist_head_ + i;
    return j >= hist_limit_ ? j - hist_limit_ : j;
  }
  const Row& history_row(size_t i) const;
  void forget_unpacked() const {
    for (Unpacked& u : unpacked_) u.abs = -1;
  }
  uint32_t new_row();
  int64_t abs_of(int y) const { return first_abs_ + int64_t(hist_len_) + y; }
  // Shift the references on screen rows [y0, y1] by `delta` rows; those that
  // would leave [lo, hi] are dropped.
  void move_refs(int y0, int y1, int delta, int lo, int hi);
  void drop_refs(int y0, int y1);

  uint16_t cols_, rows_;
  size_t hist_limit_;
  std::vector<Row> pool_;
  std::vector<uint32_t> free_rows_;
  std::vector<uint32_t> screen_;
  std::vector<PackedRow> hist_;  // ring of up to hist_limit_ lines, grown as lines arrive
  size_t hist_head_ = 0, hist_len_ = 0;
  int64_t first_abs_ = 0;  // absolute number of the oldest history line

  // History lines lately unpacked, by absolute line number (-1: none).
  struct Unpacked {
    int64_t abs = -1;
    Row row;
  };
  mutable std::array<Unpacked, kUnpacked> unpacked_;
  mutable size_t next_unpacked_ = 0;

  std::vector<Damage> damage_;
  bool damage_all_ = true;

  struct Ref {
    int64_t abs;
    uint16_t col;
    bool used;  // handed out and not untracked
    bool live;  // still points at its content
  };
  std::vector<Ref> refs_;
  std::vector<CellRef> free_refs_;
  size_t live_refs_ = 0;
};

}  // namespace vt
