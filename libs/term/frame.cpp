#include "term/frame.h"

#include <algorithm>
#include <cstring>

namespace vsl_term::frame {
namespace {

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

// A run that the reader's clearing of the span already draws.
bool blank_tail(std::span<const Cell> run) {
  const Cell& first = run.front();
  if (first.bg != kDefaultBackground) return false;
  if (first.flags & (cell::kUnderline | cell::kStrike)) return false;
  return std::all_of(run.begin(), run.end(), [](const Cell& c) { return c.code == ' '; });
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

void encode_row(Bytes& out, std::uint16_t row, std::uint16_t x0, std::span<const Cell> cells) {
  const std::size_t n = cells.size();
  // First pass: find where the runs end and how many bytes they take, so the
  // record is written into exactly the room it needs.
  thread_local std::vector<std::uint32_t> ends;
  ends.clear();
  std::size_t bytes = kRowHeaderSize;
  std::size_t start = 0;
  while (start < n) {
    std::size_t end = start + 1;
    while (end < n && same_look(cells[end], cells[start])) ++end;
    if (end == n && blank_tail(cells.subspan(start))) break;
    ends.push_back(static_cast<std::uint32_t>(end));
    bytes += kRunHeaderSize + 4 * (end - start);
    start = end;
  }

  std::uint8_t* p = grow(out, bytes);
  p = put16(p, row);
  p = put16(p, static_cast<std::uint16_t>(ends.size()));
  p = put16(p, x0);
  p = put16(p, static_cast<std::uint16_t>(x0 + n));
  start = 0;
  for (std::uint32_t end : ends) {
    const Cell& look = cells[start];
    p = put16(p, static_cast<std::uint16_t>(x0 + start));
    p = put16(p, static_cast<std::uint16_t>(end - start));
    p = put32(p, look.fg);
    p = put32(p, look.bg);
    p = put16(p, look.flags);
    p = put16(p, 0);
    for (std::size_t i = start; i < end; ++i) p = put32(p, cells[i].code);
    start = end;
  }
}

void set_row_count(Bytes& out, std::uint16_t rows) { put16(out.data() + 28, rows); }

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

void set_cluster_count(Bytes& out, std::uint16_t clusters) { put16(out.data() + 30, clusters); }

}  // namespace vsl_term::frame
