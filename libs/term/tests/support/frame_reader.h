#pragma once
// An independent reader of screen frames, written from the frame format the
// way the terminal page reads it, for checking what engines write.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace frame_reader {

struct Run {
  std::uint16_t col = 0;
  std::uint32_t fg = 0;
  std::uint32_t bg = 0;
  std::uint16_t flags = 0;
  std::vector<std::uint32_t> code;  // one per cell
};

struct Row {
  std::uint16_t row = 0;
  std::uint16_t x0 = 0;
  std::uint16_t x1 = 0;
  std::vector<Run> runs;
};

struct Cluster {
  std::uint16_t row = 0;
  std::uint16_t col = 0;
  std::uint8_t width = 0;
  std::vector<std::uint32_t> code;
};

struct Frame {
  bool full = false;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::uint16_t cursor_col = 0;
  std::uint16_t cursor_row = 0;
  std::uint8_t shape = 0;
  std::uint32_t modes = 0;
  std::uint32_t offset = 0;
  std::uint32_t history = 0;
  std::uint32_t seq = 0;
  std::vector<Row> row_records;
  std::vector<Cluster> clusters;
};

// Reads one whole frame and checks it is well formed: kind "F", version 1,
// no unknown header flags or cell flags, reserved fields 0, rows in order
// from the top and inside the view, runs in order inside their row's span,
// a full frame with every row over the full width, and no bytes left over.
base::Result<Frame> read(std::span<const std::uint8_t> bytes);

// The view as the page paints it from a stream of frames.
class Canvas {
 public:
  static constexpr std::uint32_t kDefault = 0x01000000;
  struct Cell {
    std::uint32_t code = ' ';
    std::uint32_t fg = 0;
    std::uint32_t bg = kDefault;
    std::uint16_t flags = 0;
    bool operator==(const Cell&) const = default;
  };

  // Takes the frame's size (a new size clears the canvas), clears each row
  // record's span and draws its runs.
  void apply(const Frame& frame);

  std::uint16_t cols() const { return cols_; }
  std::uint16_t rows() const { return rows_; }
  const Cell& at(std::uint16_t col, std::uint16_t row) const { return cells_[row * cols_ + col]; }
  // The row's code points as UTF-8, second halves (0) skipped, trailing spaces cut.
  std::string row_text(std::uint16_t row) const;
  // Every row's text, each ended by a line feed, trailing empty rows removed
  // (an empty view gives one line feed).
  std::string text() const;

 private:
  std::uint16_t cols_ = 0;
  std::uint16_t rows_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace frame_reader
