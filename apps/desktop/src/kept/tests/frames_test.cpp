// A page that stops reading its frames channel until the channel refuses
// frames, then reads again, ends up showing exactly the terminal's screen:
// every refusal asks the host for a whole frame. The host stand-in makes its
// frames as a host does, each after the first carrying only the rows that
// changed since the last, and answers "redraw" with a whole one.
#include <span>

#include <gtest/gtest.h>

#include "frame_reader.h"
#include "support.h"
#include "term/frame.h"

namespace {

using namespace kept_test;
namespace frame = vsl_term::frame;
constexpr std::size_t kFrames = framework::Pipes::kMaxFrames;

// The terminal's screen as the host knows it: `rows` rows of `cols` cells.
struct Screen {
  std::uint16_t cols, rows;
  std::vector<std::string> text;  // one row each, `cols` long
  std::uint32_t seq = 0;

  Screen(std::uint16_t c, std::uint16_t r) : cols(c), rows(r), text(r, std::string(c, '.')) {}
  // Row `row` with every cell set to `c`, and the frame that carries it.
  std::string change(std::uint16_t row, char c) {
    text[row].assign(cols, c);
    return encode(false, {row});
  }
  std::string whole() {
    std::vector<std::uint16_t> all(rows);
    for (std::uint16_t r = 0; r < rows; ++r) all[r] = r;
    return encode(true, all);
  }
  std::string shown() const {
    std::string out;
    for (const auto& row : text) out += row + "\n";
    return out;
  }

 private:
  std::string encode(bool full, const std::vector<std::uint16_t>& changed) {
    frame::Bytes out;
    frame::encode_header(out,
                         frame::Header{.full = full,
                                       .cols = cols,
                                       .rows = rows,
                                       .seq = ++seq,
                                       .row_count = static_cast<std::uint16_t>(changed.size())});
    for (auto r : changed) {
      std::vector<frame::Cell> cells(cols);
      for (std::uint16_t c = 0; c < cols; ++c)
        cells[c].code = static_cast<unsigned char>(text[r][c]);
      frame::encode_row(out, r, 0, cells);
    }
    return std::string(out.begin(), out.end());
  }
};

// What the page paints from every frame that reached it.
std::string painted(Page& page) {
  std::lock_guard l(page.mu);
  frame_reader::Canvas canvas;
  for (const auto& f : page.frames) {
    auto read =
        frame_reader::read(std::span(reinterpret_cast<const std::uint8_t*>(f.data()), f.size()));
    EXPECT_TRUE(read.has_value()) << read.error();
    if (read) canvas.apply(*read);
  }
  std::string out;
  for (std::uint16_t r = 0; r < canvas.rows(); ++r) {
    std::string row;
    for (std::uint16_t c = 0; c < canvas.cols(); ++c)
      row += static_cast<char>(canvas.at(c, r).code);
    out += row + "\n";
  }
  return out;
}

class Frames : public KeptTest {
 protected:
  void SetUp() override {
    KeptTest::SetUp();
    host = std::make_unique<RecordingHost>(keeper, 7);
    own(7, "drawer");
  }
  void TearDown() override {
    KeptTest::TearDown();
    host.reset();
  }
  std::size_t redraws() {
    std::size_t n = 0;
    for (const auto& m : host->received()) n += m == json{{"t", "redraw"}};
    return n;
  }
  std::unique_ptr<RecordingHost> host;
};

// Sizes around both bounds of the channel's queue: frames of a small screen
// by their count, and frames of exactly 64 KiB (one row of 16370 cells) by
// their bytes, 128 of them filling the 8 MiB exactly.
struct Case {
  const char* name;
  std::uint16_t cols;
  std::size_t frames;
  bool refused;
};

TEST_F(Frames, APageThatStopsReadingShowsTheTerminalsScreenOnceItReadsAgain) {
  static_assert(framework::Pipes::kMaxBytes == 128 * 65536);
  const Case cases[] = {
      {"one frame under the count", 20, kFrames - 1, false},
      {"at the count", 20, kFrames, false},
      {"one frame over the count", 20, kFrames + 1, true},
      {"one frame's bytes under the bytes", 16370, 127, false},
      {"at the bytes", 16370, 128, false},
      {"one frame over the bytes", 16370, 129, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = std::make_shared<Page>();
    ASSERT_TRUE(attach(kDrawerView, 7, page).contains("ok"));
    ASSERT_TRUE(eventually([&] { return host->received().size() >= 2; }));
    host->clear();
    Screen screen(c.cols, 4);
    host->frame(screen.whole());
    ASSERT_TRUE(eventually([&] { return page->offered_count() == 1; }));
    page->stop_reading();
    for (std::size_t i = 0; i < c.frames; ++i) {
      auto f = screen.change(static_cast<std::uint16_t>(i % 4), static_cast<char>('a' + i % 26));
      if (c.cols == 16370) {
        ASSERT_EQ(f.size(), 65536u);
      }
      host->frame(f);
    }
    ASSERT_TRUE(eventually([&] { return page->offered_count() == c.frames + 1; }));

    if (c.refused) {
      // Still not reading: the whole frame the host sends is refused too,
      // and the app asks again.
      ASSERT_TRUE(eventually([&] { return redraws() == 1; }));
      host->frame(screen.whole());
      ASSERT_TRUE(eventually([&] { return redraws() == 2; }));
      page->read_again();
      host->frame(screen.whole());
    } else {
      page->read_again();
    }
    ASSERT_TRUE(eventually([&] { return painted(*page) == screen.shown(); }));
    EXPECT_EQ(redraws(), c.refused ? 2u : 0u);
    EXPECT_EQ(call(kDrawerView, "kept_detach", {{"id", 7}}), json({{"ok", nullptr}}));
  }
}

}  // namespace
