#include "term/frame.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vsl_term::frame {
namespace {

// Frames are little-endian, as is every machine this runs on.
static_assert(std::endian::native == std::endian::little);

inline std::uint8_t* put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  return p + 2;
}

inline std::uint8_t* put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
  return p + 4;
}

inline bool same_look(const Cell& a, const Cell& b) {
  return a.fg == b.fg && a.bg == b.bg && a.flags == b.flags;
}

#if defined(__SSE2__)
// Cells are 16 bytes: code, foreground, background, flags and 2 bytes of
// padding, so one cell fills one SSE register.
static_assert(sizeof(Cell) == 16 && offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 8 &&
              offsetof(Cell, flags) == 12);

inline __m128i load(const Cell* c) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
}

// One past the last cell from `first` on with the colours and flags of `first`.
std::size_t run_end(const Cell* cells, std::size_t first, std::size_t n) {
  // Cells are compared whole; only the verdicts of the bytes of the
  // foreground, background and flags count, not those of the code or of the
  // padding after the flags.
  constexpr int kLook = 0x3FF0;
  const __m128i look = load(cells + first);
  std::size_t end = first + 1;
  auto same = [&](std::size_t i) { return _mm_cmpeq_epi8(load(cells + i), look); };
  // Four cells to one test.
  while (end + 4 <= n) {
    const __m128i all = _mm_and_si128(_mm_and_si128(same(end), same(end + 1)),
                                      _mm_and_si128(same(end + 2), same(end + 3)));
    if ((_mm_movemask_epi8(all) & kLook) != kLook) break;
    end += 4;
  }
  while (end < n && (_mm_movemask_epi8(same(end)) & kLook) == kLook) ++end;
  return end;
}

// A run's 16-byte header: first column, length, then the cell's colours and
// flags, which sit in the cell at the same offsets, and a reserved 0.
std::uint8_t* put_run_header(std::uint8_t* p, const Cell& look, std::uint16_t col,
                             std::uint16_t len) {
  const __m128i keep = _mm_set_epi32(0xFFFF, -1, -1, 0);
  const __m128i start = _mm_cvtsi32_si128(static_cast<int>(col | (std::uint32_t{len} << 16)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_or_si128(_mm_and_si128(load(&look), keep), start));
  return p + kRunHeaderSize;
}

// The code points of `count` cells, as little-endian u32 one after another.
std::uint8_t* put_codes(std::uint8_t* p, const Cell* cells, std::size_t count) {
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4, p += 16) {
    __m128i ab = _mm_unpacklo_epi32(load(cells + k), load(cells + k + 1));
    __m128i cd = _mm_unpacklo_epi32(load(cells + k + 2), load(cells + k + 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi64(ab, cd));
  }
  for (; k < count; ++k, p += 4) std::memcpy(p, &cells[k].code, 4);
  return p;
}
#else
std::uint8_t* put_run_header(std::uint8_t* p, const Cell& look, std::uint16_t col,
                             std::uint16_t len) {
  p = put16(p, col);
  p = put16(p, len);
  p = put32(p, look.fg);
  p = put32(p, look.bg);
  p = put16(p, look.flags);
  return put16(p, 0);
}

std::size_t run_end(const Cell* cells, std::size_t first, std::size_t n) {
  std::size_t end = first + 1;
  while (end < n && same_look(cells[end], cells[first])) ++end;
  return end;
}

std::uint8_t* put_codes(std::uint8_t* p, const Cell* cells, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k, p += 4) std::memcpy(p, &cells[k].code, 4);
  return p;
}

#endif

// Where the row's blank tail begins, n when it has none: the last run, when
// the reader's clearing of the span already draws it (spaces on the default
// background, without underline or strike-through). It is found from the
// end, each cell compared whole with the last one, so its cells are read once.
std::size_t blank_tail_start(const Cell* cells, std::size_t n) {
  if (n == 0) return 0;
  const Cell& last = cells[n - 1];
  if (last.code != ' ' || last.bg != kDefaultBackground ||
      (last.flags & (cell::kUnderline | cell::kStrike)))
    return n;
  std::size_t start = n - 1;
#if defined(__SSE2__)
  // The verdicts of the code and the look, not of the padding after the flags.
  constexpr int kCodeAndLook = 0x3FFF;
  const __m128i blank = load(&last);
  auto same = [&](std::size_t i) { return _mm_cmpeq_epi8(load(cells + i), blank); };
  for (; start >= 4; start -= 4) {
    const __m128i all = _mm_and_si128(_mm_and_si128(same(start - 4), same(start - 3)),
                                      _mm_and_si128(same(start - 2), same(start - 1)));
    if ((_mm_movemask_epi8(all) & kCodeAndLook) != kCodeAndLook) break;
  }
#endif
  while (start > 0 && cells[start - 1].code == ' ' && same_look(cells[start - 1], last)) --start;
  // Text of the same look before the spaces makes them part of a run that stays.
  if (start > 0 && same_look(cells[start - 1], last)) return n;
  return start;
}

// Whether every code point written from `p` to `end` is a space.
bool all_space_codes(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi32(' ');
  for (; p + 16 <= end; p += 16)
    if (_mm_movemask_epi8(
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), space)) != 0xFFFF)
      return false;
#endif
  for (; p < end; p += 4)
    if (p[0] != ' ' || p[1] || p[2] || p[3]) return false;
  return true;
}

// Grows `out` by `n` bytes and returns where they start. Capacity grows
// geometrically so a frame built row by row reallocates only a few times.
std::uint8_t* grow(Bytes& out, std::size_t n) {
  std::size_t old = out.size();
  if (out.capacity() < old + n) out.reserve(std::max(old + n, out.capacity() * 2));
  out.resize(old + n);
  return out.data() + old;
}

}  // namespace

void encode_header(Bytes& out, const Header& h) {
  std::uint8_t* p = grow(out, kHeaderSize);
  p[0] = kKind;
  p[1] = h.full ? kFlagFull : 0;
  put16(p + 2, h.cols);
  put16(p + 4, h.rows);
  put16(p + 6, h.cursor_col);
  put16(p + 8, h.cursor_row);
  p[10] = h.cursor_shape;
  p[11] = kVersion;
  put32(p + 12, h.modes);
  put32(p + 16, h.scroll_offset);
  put32(p + 20, h.history);
  put32(p + 24, h.seq);
  put16(p + 28, h.row_count);
  put16(p + 30, 0);
}

RowWriter::RowWriter(Bytes& out, std::uint16_t row, std::uint16_t x0, std::uint16_t x1)
    : out_(out),
      start_size_(out.size()),
      begin_(
          grow(out, kRowHeaderSize + std::size_t{x1 > x0 ? x1 - x0 : 0u} * (kRunHeaderSize + 4))),
      row_(row),
      x0_(x0),
      x1_(x1),
      col_(x0) {}

void RowWriter::finish(std::uint8_t* p) {
  // The last run is left out when it is a blank tail, since the reader
  // clears the span before drawing.
  if (run_) {
    if (bg_ == kDefaultBackground && !(flags_ & (cell::kUnderline | cell::kStrike)) &&
        all_space_codes(run_ + kRunHeaderSize, p))
      p = run_;
    else
      close(p);
  }
  std::uint8_t* h = put16(begin_, row_);
  h = put16(h, runs_);
  h = put16(h, x0_);
  put16(h, x1_);
  out_.resize(start_size_ + static_cast<std::size_t>(p - begin_));
}

void encode_row(Bytes& out, std::uint16_t row, std::uint16_t x0, std::span<const Cell> cells) {
  const std::size_t n = cells.size();
  // One pass into room for the worst case (every cell its own run), then the
  // record is cut to what was written.
  const std::size_t start_size = out.size();
  std::uint8_t* const begin = grow(out, kRowHeaderSize + n * (kRunHeaderSize + 4));
  std::uint8_t* p = begin + kRowHeaderSize;
  std::uint16_t runs = 0;

  // Runs end where the look changes, so the last one before the blank tail
  // ends where the tail begins.
  const std::size_t tail = blank_tail_start(cells.data(), n);
  for (std::size_t first = 0, end; first < tail; first = end) {
    const Cell& look = cells[first];
    end = run_end(cells.data(), first, n);
    p = put_run_header(p, look, static_cast<std::uint16_t>(x0 + first),
                       static_cast<std::uint16_t>(end - first));
    p = put_codes(p, cells.data() + first, end - first);
    ++runs;
  }
  std::uint8_t* h = begin;
  h = put16(h, row);
  h = put16(h, runs);
  h = put16(h, x0);
  put16(h, static_cast<std::uint16_t>(x0 + n));
  out.resize(start_size + static_cast<std::size_t>(p - begin));
}

void set_row_count(Bytes& out, std::uint16_t rows) {
  put16(out.data() + 28, rows);
}

void encode_cluster(Bytes& out, std::uint16_t row, std::uint16_t col, std::uint8_t width,
                    std::span<const std::uint32_t> code_points) {
  std::size_t count = std::min(code_points.size(), kMaxClusterCodePoints);
  std::uint8_t* p = grow(out, 6 + 4 * count);
  p = put16(p, row);
  p = put16(p, col);
  *p++ = width;
  *p++ = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) p = put32(p, code_points[i]);
}

void set_cluster_count(Bytes& out, std::uint16_t clusters) {
  put16(out.data() + 30, clusters);
}

}  // namespace vsl_term::frame
