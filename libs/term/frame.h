#pragma once
// The screen frame: the binary record an engine writes for the terminal page
// and the keeper wire. All integers are little-endian.
//
//   header (32 bytes), then `row_count` row records, then `cluster_count`
//   cluster records. A row record is 8 bytes (row, run count, x0, x1) followed
//   by its runs; a run is 16 bytes (first column, length, foreground,
//   background, flags, reserved 0) followed by one u32 code point per cell.
//   A cluster record is row (u16), column (u16), width (byte), count n (byte)
//   and n u32 code points.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vsl_term::frame {

// New bytes of a frame buffer are left uninitialised: the writers fill every
// byte they add, and a frame of hundreds of kilobytes is not worth clearing
// first only to be overwritten.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A frame as bytes.
using Bytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

inline constexpr std::uint8_t kKind = 'F';
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kRowHeaderSize = 8;
inline constexpr std::size_t kRunHeaderSize = 16;

// Header byte 1.
inline constexpr std::uint8_t kFlagFull = 0x01;

// A background with this value stands for the page's default background.
inline constexpr std::uint32_t kDefaultBackground = 0x01000000;

// Cursor shapes of header byte 10.
namespace shape {
inline constexpr std::uint8_t kHidden = 0;
inline constexpr std::uint8_t kBlock = 1;
inline constexpr std::uint8_t kUnderline = 2;
inline constexpr std::uint8_t kBar = 3;
inline constexpr std::uint8_t kHollowBlock = 4;
}  // namespace shape

// Mode bits of the header.
namespace mode {
inline constexpr std::uint32_t kAppCursor = 0x0001;
inline constexpr std::uint32_t kBracketedPaste = 0x0002;
inline constexpr std::uint32_t kAltScreen = 0x0004;
inline constexpr std::uint32_t kFocusReports = 0x0008;
inline constexpr std::uint32_t kMouseClick = 0x0010;
inline constexpr std::uint32_t kMouseDrag = 0x0020;
inline constexpr std::uint32_t kMouseMotion = 0x0040;
inline constexpr std::uint32_t kMouseSgr = 0x0080;
inline constexpr std::uint32_t kAlternateScroll = 0x0100;
inline constexpr std::uint32_t kAppKeypad = 0x0200;
inline constexpr int kKeyboardShift = 10;
inline constexpr std::uint32_t kKeyboardMask = 0x7C00;
}  // namespace mode

// Cell flags of a run.
namespace cell {
inline constexpr std::uint16_t kBold = 0x01;
inline constexpr std::uint16_t kItalic = 0x02;
inline constexpr std::uint16_t kUnderline = 0x04;
inline constexpr std::uint16_t kStrike = 0x08;
inline constexpr std::uint16_t kDim = 0x10;
inline constexpr std::uint16_t kInvisible = 0x20;
inline constexpr std::uint16_t kSelected = 0x40;
}  // namespace cell

// Cluster records carry at most this many code points, and a frame at most
// this many cluster records.
inline constexpr std::size_t kMaxClusterCodePoints = 64;
inline constexpr std::size_t kMaxClusters = 65535;

struct Header {
  bool full = false;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint16_t cursor_col = 0;
  std::uint16_t cursor_row = 0;
  std::uint8_t cursor_shape = shape::kHidden;
  std::uint32_t modes = 0;
  std::uint32_t scroll_offset = 0;
  std::uint32_t history = 0;
  std::uint32_t seq = 0;
  std::uint16_t row_count = 0;
};

// One cell as an engine hands it to the row encoder: colours already resolved.
struct Cell {
  std::uint32_t code = ' ';
  std::uint32_t fg = 0;
  std::uint32_t bg = kDefaultBackground;
  std::uint16_t flags = 0;
};

// Appends the 32-byte header with a cluster count of 0.
void encode_header(Bytes& out, const Header& header);

// Appends one row record covering columns x0 .. x0 + cells.size() - 1. Runs
// are maximal stretches of equal colours and flags; a trailing stretch of
// default-background spaces without underline or strike-through is left out,
// since the reader clears the span before drawing.
void encode_row(Bytes& out, std::uint16_t row, std::uint16_t x0, std::span<const Cell> cells);

// One row record written run by run, for an engine that finds the runs as it
// reads its own cells instead of painting a row of Cells for encode_row. The
// engine keeps the write position: before a cell whose colours or flags may
// differ from the cell before, look() gives it; then the cell's code point
// goes at the position as a little-endian u32. finish() leaves the bytes
// encode_row writes for the same cells.
class RowWriter {
 public:
  // Reserves room for the worst case of x1 - x0 cells, each its own run.
  RowWriter(Bytes& out, std::uint16_t row, std::uint16_t x0, std::uint16_t x1);
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // Where the first cell's code point goes.
  std::uint8_t* start() const { return begin_ + kRowHeaderSize; }
  // The cells from `p` on have the colours and flags of `look` (its code is
  // not used); returns where the next code point goes.
  std::uint8_t* look(std::uint8_t* p, const Cell& look) {
    if (run_ && look.fg == fg_ && look.bg == bg_ && look.flags == flags_) return p;
    return open(p, look);
  }
  // Ends the record at `p`, one past the last code point written.
  void finish(std::uint8_t* p);

 private:
  std::uint8_t* open(std::uint8_t* p, const Cell& look) {
    if (run_) close(p);
    run_ = p;
    fg_ = look.fg;
    bg_ = look.bg;
    flags_ = look.flags;
    return p + kRunHeaderSize;
  }
  // Writes the header of the open run, which ends at `p`: first column,
  // length, colours, flags and a reserved 0.
  void close(std::uint8_t* p) {
    const auto len = static_cast<std::uint16_t>((p - run_ - kRunHeaderSize) / 4);
    const std::uint16_t head[2] = {col_, len}, tail[2] = {flags_, 0};
    std::memcpy(run_, head, 4);
    std::memcpy(run_ + 4, &fg_, 4);
    std::memcpy(run_ + 8, &bg_, 4);
    std::memcpy(run_ + 12, tail, 4);
    col_ = static_cast<std::uint16_t>(col_ + len);
    ++runs_;
  }

  Bytes& out_;
  std::size_t start_size_;
  std::uint8_t* begin_;
  std::uint8_t* run_ = nullptr;  // the open run's header
  // The open run's look, kept field by field: a whole Cell is copied in
  // overlapping moves, which the reads of its fields cannot be forwarded from.
  std::uint32_t fg_ = 0, bg_ = 0;
  std::uint16_t flags_ = 0;
  std::uint16_t row_, x0_, x1_;
  std::uint16_t col_;  // the open run's first column
  std::uint16_t runs_ = 0;
};

// Overwrites the row count of a header already in `out` (at offset 0).
void set_row_count(Bytes& out, std::uint16_t rows);

// Appends one cluster record; only the first 64 code points are written.
void encode_cluster(Bytes& out, std::uint16_t row, std::uint16_t col, std::uint8_t width,
                    std::span<const std::uint32_t> code_points);

// Overwrites the cluster count of a header already in `out` (bytes 30-31).
void set_cluster_count(Bytes& out, std::uint16_t clusters);

}  // namespace vsl_term::frame
