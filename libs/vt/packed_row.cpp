#include "vt/packed_row.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace vt {

namespace {

// A cell as two words: content | fg << 32, and bg | attrs << 32 | extra << 48.
struct Words {
  uint64_t lo, hi;
};
Words words(const Cell& c) {
  Words w;
  std::memcpy(&w, &c, sizeof w);
  return w;
}
static_assert(sizeof(Words) == sizeof(Cell) && offsetof(Cell, fg) == 4 &&
              offsetof(Cell, attrs) == 12 && offsetof(Cell, extra) == 14);
// What a run shares: everything of a cell but its text and its Width.
constexpr uint64_t kHiStyle = ~(uint64_t(attr::width_mask) << 32);
bool same_style(Words a, Words b) {
  return (((a.lo ^ b.lo) >> 32) | ((a.hi ^ b.hi) & kHiStyle)) == 0;
}

}  // namespace

void PackedRow::reserve(size_t bytes) {
  const size_t units = (bytes + kUnit - 1) / kUnit;
  // Lines of a steady stream are alike in size: a block is reused unless it
  // is too small or would waste more than half of itself.
  if (cap_ >= units && cap_ <= 2 * units + 4) return;
  std::free(data_);
  data_ = nullptr;
  cap_ = 0;
  if (units == 0) return;
  data_ = std::malloc(units * kUnit);
  if (!data_) throw std::bad_alloc();
  cap_ = uint16_t(std::min<size_t>(units, 0xFFFF));
}

void PackedRow::pack(std::span<const Cell> cells, uint8_t flags) {
  const size_t n = cells.size();
  // One pass over the cells finds the first column of each run and the
  // text in its four-byte form. A run ends where a cell's style differs from
  // the one before; the loop has no branch on it, as coloured text changes
  // style at random.
  static thread_local std::vector<uint16_t> start_scratch;
  static thread_local std::vector<uint32_t> text_scratch;
  // Each step writes the next start before knowing whether a run begins
  // there, one past the runs found so far: room for n + 1.
  if (start_scratch.size() <= n) start_scratch.resize(n + 1), text_scratch.resize(n + 1);
  uint16_t* const starts = start_scratch.data();
  uint32_t* const text4 = text_scratch.data();
  size_t found = 0;
  uint32_t any_content = 0, any_attrs = 0;
  if (n) {
    Words last = words(cells[0]);
    starts[found++] = 0;
    for (size_t i = 0; i < n; ++i) {
      const Words w = words(cells[i]);
      starts[found] = uint16_t(i);
      found += !same_style(w, last);
      last = w;
      const uint32_t attrs = uint32_t(w.hi >> 32);
      any_content |= uint32_t(w.lo);
      any_attrs |= attrs;
      text4[i] = uint32_t(w.lo) | (attrs & attr::width_mask) << (kWidthShift - attr::width_shift);
    }
  }
  const bool narrow = (any_attrs & attr::width_mask) == 0;
  kind_ = any_content < 0x100 && narrow ? Latin1 : (any_content & kWidthBits) == 0 ? Wide : Raw;
  const size_t runs = kind_ == Raw ? 0 : found;
  reserve(kind_ == Raw ? n * sizeof(Cell) : runs * sizeof(Run) + n * (kind_ == Latin1 ? 1 : 4));
  cells_ = uint16_t(n);
  runs_ = uint16_t(runs);
  flags_ = flags;
  if (kind_ == Raw) {
    if (n) std::memcpy(body(), cells.data(), n * sizeof(Cell));
    return;
  }
  Run* r = this->runs();
  for (size_t k = 0; k < runs; ++k) {
    const Cell& c = cells[starts[k]];
    r[k] = Run{c.fg, c.bg, uint16_t(c.attrs & ~attr::width_mask), c.extra, starts[k]};
  }
  uint8_t* t = text();
  if (kind_ == Latin1) {
    for (size_t i = 0; i < n; ++i) t[i] = uint8_t(text4[i]);
  } else {
    std::memcpy(t, text4, n * 4);
  }
}

void PackedRow::unpack(std::vector<Cell>& out) const {
  out.resize(cells_);
  if (cells_ == 0) return;
  if (kind_ == Raw) {
    if (cells_) std::memcpy(static_cast<void*>(out.data()), body(), cells_ * sizeof(Cell));
    return;
  }
  const Run* r = runs();
  const uint8_t* t = text();
  for (size_t k = 0; k < runs_; ++k) {
    const size_t end = k + 1 < runs_ ? r[k + 1].start : cells_;
    Cell c{0, r[k].fg, r[k].bg, r[k].attrs, r[k].extra};
    if (kind_ == Latin1) {
      for (size_t i = r[k].start; i < end; ++i) {
        c.content = t[i];
        out[i] = c;
      }
    } else {
      for (size_t i = r[k].start; i < end; ++i) {
        const uint32_t v = text32(i);
        c.content = v & ~kWidthBits;
        c.attrs = uint16_t(r[k].attrs | (v >> kWidthShift & 3) << attr::width_shift);
        out[i] = c;
      }
    }
  }
}

bool PackedRow::drop_extras() {
  bool cluster = false;
  if (cells_ == 0) return false;
  if (kind_ == Raw) {
    Cell* c = reinterpret_cast<Cell*>(body());
    for (size_t i = 0; i < cells_; ++i) {
      c[i].extra = 0;
      cluster |= c[i].is_cluster();
    }
    return cluster;
  }
  for (size_t k = 0; k < runs_; ++k) runs()[k].extra = 0;
  if (kind_ == Wide)
    for (size_t i = 0; i < cells_; ++i) cluster |= (text32(i) & Cell::cluster_bit) != 0;
  return cluster;
}

}  // namespace vt
