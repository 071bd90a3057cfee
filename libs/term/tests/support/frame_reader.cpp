/*
 * Decodes one binary screen frame into plain structs and replays such frames onto a grid of cells
 * that reads back as UTF-8 text. read() goes through the bytes once, front to back: a header, the
 * row records with their runs, then the clusters, and it returns an error at the first field that
 * breaks the format. Canvas::apply() indexes its cells without bounds checks, so it needs frames
 * that read() has accepted, applied in stream order because each one changes only the spans it
 * names.
 */
#include "frame_reader.h"

namespace frame_reader {
namespace {

// Reads little-endian numbers: bytes 34 12 give 0x1234. A read past the end returns false and
// leaves both the position and the output as they were. The bytes are viewed, not copied, so they
// must outlive the cursor.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t left() const { return b_.size() - at_; }
  bool u8(std::uint8_t& v) {
    if (left() < 1) return false;
    v = b_[at_++];
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (left() < 2) return false;
    v = static_cast<std::uint16_t>(b_[at_] | (b_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (left() < 4) return false;
    v = static_cast<std::uint32_t>(b_[at_]) | (static_cast<std::uint32_t>(b_[at_ + 1]) << 8) |
        (static_cast<std::uint32_t>(b_[at_ + 2]) << 16) |
        (static_cast<std::uint32_t>(b_[at_ + 3]) << 24);
    at_ += 4;
    return true;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

// Picks one to four bytes by the size of the code point, with six bits in each trailing byte: 0xE9
// becomes C3 A9.
void put_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

base::Result<Frame> read(std::span<const std::uint8_t> bytes) {
  Cursor in(bytes);
  Frame f;
  std::uint8_t kind, flags, version;
  std::uint16_t nrows, nclusters;
  // The chain runs left to right and stops at the first short read, so the order here is the byte
  // order of the 32-byte header.
  if (!in.u8(kind) || !in.u8(flags) || !in.u16(f.cols) || !in.u16(f.rows) ||
      !in.u16(f.cursor_col) || !in.u16(f.cursor_row) || !in.u8(f.shape) || !in.u8(version) ||
      !in.u32(f.modes) || !in.u32(f.offset) || !in.u32(f.history) || !in.u32(f.seq) ||
      !in.u16(nrows) || !in.u16(nclusters))
    return base::fail("short header ({} bytes)", bytes.size());
  if (kind != 'F') return base::fail("kind byte {:#x}", kind);
  if (version != 1) return base::fail("version {}", version);
  if (flags & ~1u) return base::fail("unknown header flags {:#x}", flags);
  if (f.shape > 4) return base::fail("cursor shape {}", f.shape);
  if (f.modes & ~0x7FFFu) return base::fail("unknown mode bits {:#x}", f.modes);
  f.full = flags & 1;

  // Starts below row 0 so that row 0 passes; the strict comparison also turns down a repeated row.
  int last_row = -1;
  for (std::uint16_t r = 0; r < nrows; ++r) {
    Row row;
    std::uint16_t nruns;
    if (!in.u16(row.row) || !in.u16(nruns) || !in.u16(row.x0) || !in.u16(row.x1))
      return base::fail("short row record {}", r);
    if (row.row >= f.rows) return base::fail("row {} outside {} rows", row.row, f.rows);
    if (static_cast<int>(row.row) <= last_row) return base::fail("row {} out of order", row.row);
    last_row = row.row;
    if (row.x0 > row.x1 || row.x1 > f.cols)
      return base::fail("row {} span {}..{} outside {} columns", row.row, row.x0, row.x1, f.cols);
    // First column the next run may use. In a span 2..10, a run of 3 at column 2 moves it to 5, so
    // a run at 4 fails and one at 7 leaves a gap.
    unsigned next_col = row.x0;
    for (std::uint16_t k = 0; k < nruns; ++k) {
      Run run;
      std::uint16_t len, reserved;
      if (!in.u16(run.col) || !in.u16(len) || !in.u32(run.fg) || !in.u32(run.bg) ||
          !in.u16(run.flags) || !in.u16(reserved))
        return base::fail("short run {} of row {}", k, row.row);
      if (reserved != 0) return base::fail("reserved field {} in row {}", reserved, row.row);
      if (len == 0) return base::fail("empty run in row {}", row.row);
      // The sum is made in int, so a column near 65535 cannot wrap round and pass.
      if (run.col < next_col || run.col + len > row.x1)
        return base::fail("run {}+{} of row {} outside {}..{} or overlapping", run.col, len,
                          row.row, next_col, row.x1);
      if (run.flags & ~0x7Fu) return base::fail("unknown cell flags {:#x}", run.flags);
      if (run.fg > 0xFFFFFF) return base::fail("foreground {:#x} is no colour", run.fg);
      // One value above 24 bits is accepted, the same as Canvas::kDefault; a foreground has no
      // such value.
      if (run.bg > 0xFFFFFF && run.bg != 0x01000000)
        return base::fail("background {:#x} is no colour", run.bg);
      next_col = run.col + len;
      run.code.resize(len);
      for (auto& c : run.code)
        if (!in.u32(c)) return base::fail("short code points in row {}", row.row);
      row.runs.push_back(std::move(run));
    }
    f.row_records.push_back(std::move(row));
  }
  if (f.full) {
    // Rows are already strictly rising and inside the view, so an equal count means each row is
    // there exactly once.
    if (nrows != f.rows) return base::fail("full frame with {} of {} rows", nrows, f.rows);
    for (const Row& row : f.row_records)
      if (row.x0 != 0 || row.x1 != f.cols)
        return base::fail("full frame with row {} over {}..{}", row.row, row.x0, row.x1);
  }
  for (std::uint16_t k = 0; k < nclusters; ++k) {
    Cluster c;
    std::uint8_t n;
    if (!in.u16(c.row) || !in.u16(c.col) || !in.u8(c.width) || !in.u8(n))
      return base::fail("short cluster record {}", k);
    if (c.width != 1 && c.width != 2) return base::fail("cluster width {}", c.width);
    if (n < 1 || n > 64) return base::fail("cluster of {} code points", n);
    if (c.row >= f.rows || c.col >= f.cols) return base::fail("cluster outside the view");
    c.code.resize(n);
    for (auto& cp : c.code)
      if (!in.u32(cp)) return base::fail("short cluster code points");
    f.clusters.push_back(std::move(c));
  }
  if (in.left() != 0) return base::fail("{} bytes after the frame", in.left());
  return f;
}

void Canvas::apply(const Frame& f) {
  if (f.cols != cols_ || f.rows != rows_) {
    cols_ = f.cols;
    rows_ = f.rows;
    cells_.assign(static_cast<std::size_t>(cols_) * rows_, Cell{});
  }
  for (const Row& row : f.row_records) {
    // Clearing first blanks the gaps between runs, which no run would overwrite.
    for (std::uint16_t c = row.x0; c < row.x1; ++c) cells_[row.row * cols_ + c] = Cell{};
    for (const Run& run : row.runs)
      for (std::size_t k = 0; k < run.code.size(); ++k)
        cells_[row.row * cols_ + run.col + k] = Cell{run.code[k], run.fg, run.bg, run.flags};
  }
}

std::string Canvas::row_text(std::uint16_t row) const {
  std::string out;
  for (std::uint16_t c = 0; c < cols_; ++c)
    if (std::uint32_t cp = at(c, row).code; cp != 0) put_utf8(out, cp);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Canvas::text() const {
  std::string out;
  for (std::uint16_t r = 0; r < rows_; ++r) out += row_text(r) + '\n';
  // Keeps one final line feed: rows "a", blank, blank give "a" and one line feed, while blank rows
  // above the last text stay.
  while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
    out.pop_back();
  return out;
}

}  // namespace frame_reader
