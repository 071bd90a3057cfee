#pragma once
// A library engine with a manual clock, and helpers that read its frames back
// through the independent frame reader and paint them as the page does.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "frame_reader.h"
#include "term/ghostty.h"
#include "term/keeper_palette.h"

namespace vsl_term::ghostty {

class GhosttyTest : public ::testing::Test {
 protected:
  explicit GhosttyTest(std::uint16_t cols = 20, std::uint16_t rows = 5, std::uint64_t history = 100)
      : engine(cols, rows, history, clock) {}
  ~GhosttyTest() override { palette::keeper::set_active(palette::keeper::initial()); }

  std::vector<engine::EngineEvent> feed(std::string_view bytes) {
    std::vector<engine::EngineEvent> events;
    engine.feed(bytes, events);
    return events;
  }

  // The next frame, read back and painted on the canvas.
  frame_reader::Frame frame(bool full = false) {
    frame::Bytes out{1, 2, 3};  // snapshot clears what is there
    EXPECT_TRUE(engine.snapshot(out, ++seq, full));
    auto f = frame_reader::read(out);
    EXPECT_TRUE(f) << f.error();
    if (!f) return {};
    EXPECT_EQ(f->seq, seq);
    for (const auto& r : f->row_records) {
      EXPECT_EQ(r.x0, 0) << "rows are always sent whole";
      EXPECT_EQ(r.x1, f->cols);
    }
    canvas.apply(*f);
    return *f;
  }

  // Whether a frame is made at all (false while an update holds the screen).
  bool frame_made(bool full = false) {
    frame::Bytes out{1, 2, 3};
    bool made = engine.snapshot(out, ++seq, full);
    if (!made) {
      EXPECT_TRUE(out.empty());
    } else {
      auto f = frame_reader::read(out);
      EXPECT_TRUE(f) << f.error();
      if (f) canvas.apply(*f);
    }
    return made;
  }

  frame_reader::Canvas::Cell cell(std::uint16_t col, std::uint16_t row) {
    frame(true);
    return canvas.at(col, row);
  }

  base::ManualClock clock;
  Ghostty engine;
  frame_reader::Canvas canvas;
  std::uint32_t seq = 0;
};

}  // namespace vsl_term::ghostty
