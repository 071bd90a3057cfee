#pragma once
// A Grid with a manual clock, and helpers that read its frames back through
// the independent frame reader and paint them on a canvas as the page does.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "frame_reader.h"
#include "term/grid.h"

namespace vsl_term::engine {

class GridTest : public ::testing::Test {
 protected:
  explicit GridTest(std::uint16_t cols = 20, std::uint16_t rows = 5, std::size_t history = 100)
      : grid(cols, rows, history, clock) {}

  std::vector<EngineEvent> feed(std::string_view bytes) {
    std::vector<EngineEvent> events;
    grid.feed(bytes, events);
    return events;
  }

  // The next frame, read back and painted on the canvas.
  frame_reader::Frame frame(bool full = false) {
    frame::Bytes out{1, 2, 3};  // snapshot clears what is there
    EXPECT_TRUE(grid.snapshot(out, ++seq, full));
    auto f = frame_reader::read(out);
    EXPECT_TRUE(f) << f.error();
    if (!f) return {};
    EXPECT_EQ(f->seq, seq);
    canvas.apply(*f);
    return *f;
  }

  // The cell of a full frame at a column and row.
  static frame_reader::Canvas::Cell cell_of(const frame_reader::Frame& f, std::uint16_t col,
                                            std::uint16_t row) {
    frame_reader::Canvas c;
    c.apply(f);
    return c.at(col, row);
  }

  base::ManualClock clock;
  Grid grid;
  frame_reader::Canvas canvas;
  std::uint32_t seq = 0;
};

}  // namespace vsl_term::engine
