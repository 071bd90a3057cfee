#pragma once
// The stored form of a history row, a fraction of its cells' size.
//
// A row in the history is read rarely (scrolled-back views, search, text,
// reflow) and kept long, by the ten thousand. It keeps its cells up to its
// last non-blank one; each stretch of cells sharing a style holds that style
// once, and the text takes one byte a cell while every cell is a narrow
// character below U+0100, else four (the code point or cluster handle, with
// the cell's width in two spare bits). A row whose content leaves no spare
// bits keeps its cells as they are.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "vt/cell.h"

namespace vt {

class PackedRow {
 public:
  PackedRow() = default;
  PackedRow(const PackedRow&) = delete;
  PackedRow& operator=(const PackedRow&) = delete;
  PackedRow(PackedRow&& o) noexcept { *this = std::move(o); }
  PackedRow& operator=(PackedRow&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(cells_, o.cells_);
    std::swap(runs_, o.runs_);
    std::swap(flags_, o.flags_);
    std::swap(kind_, o.kind_);
    std::swap(cap_, o.cap_);
    return *this;
  }
  ~PackedRow() { std::free(data_); }

  // Stores `cells` (already trimmed of their blank end) with the row flags,
  // reusing this row's storage.
  void pack(std::span<const Cell> cells, uint8_t flags);
  // The stored cells, appended to `out` after clearing it.
  void unpack(std::vector<Cell>& out) const;

  size_t size() const { return cells_; }
  // Asks for the row's storage to be brought into the cache, to be written:
  // the ring reuses the oldest line's, which has long left it.
  void prefetch() const {
    for (size_t at = 0; at < size_t(cap_) * kUnit; at += 64)
      __builtin_prefetch(static_cast<char*>(data_) + at, 1);
  }
  uint8_t flags() const { return flags_; }
  void set_flags(uint8_t f) { flags_ = f; }

  // Calls f(cell) for a cell standing for every cluster handle and every
  // extra handle the row holds (a cell per run for the extras); answers
  // whether there was any.
  template <typename F>
  bool each_handle(F&& f) const;
  // Drops every extra handle (hyperlinks, underline colours); answers
  // whether cluster handles remain.
  bool drop_extras();

 private:
  enum Kind : uint8_t { Latin1 = 0, Wide = 1, Raw = 2 };
  struct Run {
    Colour fg, bg;
    uint16_t attrs;  // without the Width bits
    uint16_t extra;
    uint16_t start;  // first column of the run
    uint16_t pad = 0;
  };
  static_assert(sizeof(Run) == 16);
  // Bits 29-30 of a Wide-kind text entry hold the cell's Width.
  static constexpr uint32_t kWidthShift = 29;
  static constexpr uint32_t kWidthBits = 3u << kWidthShift;

  // The block: the runs, then the text; for Raw, the cells. Its capacity is
  // counted in units of kUnit bytes, at most 0xFFFF of them (a block that
  // holds more says 0xFFFF).
  static constexpr size_t kUnit = 8;
  uint8_t* body() const { return static_cast<uint8_t*>(data_); }
  Run* runs() const { return reinterpret_cast<Run*>(body()); }
  uint8_t* text() const { return body() + runs_ * sizeof(Run); }
  // Makes room for `bytes`; the old content is not kept.
  void reserve(size_t bytes);
  uint32_t text32(size_t i) const {
    uint32_t v;
    __builtin_memcpy(&v, text() + i * 4, 4);
    return v;
  }

  void* data_ = nullptr;
  uint16_t cells_ = 0;
  uint16_t runs_ = 0;
  uint8_t flags_ = 0;
  uint8_t kind_ = Latin1;
  uint16_t cap_ = 0;
};
static_assert(sizeof(PackedRow) <= 16);

template <typename F>
bool PackedRow::each_handle(F&& f) const {
  bool any = false;
  if (cells_ == 0) return false;
  if (kind_ == Raw) {
    const Cell* c = reinterpret_cast<const Cell*>(body());
    for (size_t i = 0; i < cells_; ++i)
      if (c[i].is_cluster() || c[i].extra) f(c[i]), any = true;
    return any;
  }
  for (size_t r = 0; r < runs_; ++r)
    if (runs()[r].extra) {
      Cell c;
      c.extra = runs()[r].extra;
      f(c);
      any = true;
    }
  if (kind_ == Wide)
    for (size_t i = 0; i < cells_; ++i) {
      Cell c;
      c.content = text32(i) & ~kWidthBits;
      if (c.is_cluster()) f(c), any = true;
    }
  return any;
}

}  // namespace vt
