// The Grid writes its row records straight from the core's cells. Each case
// here is checked against the plain way of making the same records: every
// cell painted on its own, the selection marked on the painted row, and the
// row given to frame::encode_row.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "term/frame.h"
#include "term/grid.h"
#include "vt/terminal.h"

namespace vsl_term::engine {
namespace {

// Selected columns [x0, x1) of a row of the view.
struct RowSelected {
  std::uint16_t row, x0, x1;
};

struct RowCase {
  const char* name;
  std::uint16_t cols, rows;
  std::string output;
  int scroll = 0;  // lines the view is scrolled back
  // Fed after the first frame, for a second one of only what changed.
  std::string then = "";
  // Applied to the Grid only; `selected` says what it selects.
  void (*select)(Grid&) = nullptr;
  std::vector<RowSelected> selected = {};
};

void PrintTo(const RowCase& c, std::ostream* os) {
  *os << c.name;
}

// The columns [x0, x1) of a row of the view that a row record covers.
struct RowSpan {
  std::uint16_t row, x0, x1;
};

std::uint16_t row_read16(const frame::Bytes& f, std::size_t at) {
  return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8);
}

// The spans of the row records of a frame.
std::vector<RowSpan> spans_of(const frame::Bytes& f) {
  std::vector<RowSpan> spans;
  std::size_t at = frame::kHeaderSize;
  for (std::uint16_t n = row_read16(f, 28); n > 0; --n) {
    spans.push_back({row_read16(f, at), row_read16(f, at + 4), row_read16(f, at + 6)});
    const std::uint16_t runs = row_read16(f, at + 2);
    at += frame::kRowHeaderSize;
    for (std::uint16_t k = 0; k < runs; ++k)
      at += frame::kRunHeaderSize + 4u * row_read16(f, at + 2);
  }
  return spans;
}

// The records of these spans of the view, each cell painted on its own.
frame::Bytes painted_rows(const vt::Terminal& term, const RowCase& c,
                          const std::vector<RowSpan>& spans) {
  const palette::Palette palette = palette::active();
  const ColourTable colours(
      palette, [&](unsigned slot) { return term.colour_slot(static_cast<int>(slot)); });
  frame::Bytes out;
  for (const RowSpan& span : spans) {
    const vt::Row& row = term.line(span.row - static_cast<int>(term.view_offset()));
    std::vector<frame::Cell> cells;
    for (std::uint16_t x = span.x0; x < span.x1; ++x) {
      const vt::Cell cell = row.at(x);
      frame::Cell painted = colours.paint(colour_of(cell.fg), colour_of(cell.bg), attrs_of(cell));
      if (cell.is_spacer())
        painted.code = 0;
      else if (cell.empty())
        painted.code = ' ';
      else if (auto text = term.text(cell); !text.empty())
        painted.code = text.front();
      for (const RowSelected& s : c.selected)
        if (s.row == span.row && x >= s.x0 && x < s.x1) painted.flags |= frame::cell::kSelected;
      cells.push_back(painted);
    }
    frame::encode_row(out, span.row, span.x0, cells);
  }
  return out;
}

// The row records of a frame, after its header.
frame::Bytes rows_of(const frame::Bytes& f) {
  return frame::Bytes(f.begin() + frame::kHeaderSize, f.end());
}

class GridRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(GridRows, AreTheRecordsOfTheCellsPaintedOneByOne) {
  const RowCase& c = GetParam();
  base::ManualClock clock;
  Grid grid(c.cols, c.rows, 100, clock);
  vt::Options options;
  options.columns = c.cols;
  options.rows = c.rows;
  options.history = 100;
  vt::Terminal term(options);

  std::vector<EngineEvent> events;
  grid.feed(c.output, events);
  term.feed(c.output);
  grid.scroll(c.scroll);
  term.scroll_view(c.scroll);
  if (c.select) c.select(grid);

  frame::Bytes out;
  grid.snapshot(out, 1, true);
  std::vector<RowSpan> every_row;
  for (std::uint16_t r = 0; r < c.rows; ++r) every_row.push_back({r, 0, c.cols});
  EXPECT_EQ(spans_of(out).size(), c.rows);
  EXPECT_EQ(rows_of(out), painted_rows(term, c, every_row));

  if (c.then.empty()) return;
  grid.feed(c.then, events);
  term.feed(c.then);
  grid.snapshot(out, 2, false);
  const std::vector<RowSpan> changed = spans_of(out);
  EXPECT_FALSE(changed.empty());
  EXPECT_EQ(rows_of(out), painted_rows(term, c, changed));
}

const std::string kWords =
    "\x1b[31mred\x1b[0m \x1b[1;32mbold green\x1b[0m \x1b[38;5;208m208\x1b[0m "
    "\x1b[38;2;10;200;30mrgb\x1b[0m\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, GridRows,
    ::testing::Values(
        RowCase{.name = "Blank", .cols = 12, .rows = 3, .output = ""},
        RowCase{.name = "Words",
                .cols = 40,
                .rows = 4,
                .output = kWords + kWords,
                .then = "\x1b[1;6H\x1b[35mX\x1b[2;30H\x1b[4mYZ"},
        // Looks that differ in the core but paint alike make one run.
        RowCase{.name = "LooksThatPaintAlike",
                .cols = 20,
                .rows = 2,
                .output = "\x1b[38;5;1mab\x1b[31mcd\x1b[38;2;1;2;3mef\x1b[48;2;1;1;1mgh"
                          "\x1b[0m\x1b[8m  \x1b[28m\x1b[5mij"},
        RowCase{.name = "AttributesAndInverse",
                .cols = 30,
                .rows = 2,
                .output = "\x1b[2mdim\x1b[0m \x1b[3mit\x1b[0m \x1b[7minv\x1b[0m \x1b[9mst\x1b[0m "
                          "\x1b[8mhid\x1b[0m \x1b[7;31m \x1b[0m"},
        // Spaces that end a row are left out only when the reader's clearing
        // draws them.
        RowCase{.name = "TrailingSpaces",
                .cols = 16,
                .rows = 4,
                .output = "ab\x1b[4m   \x1b[0m\r\ncd\x1b[44m\x1b[K\x1b[0m\r\n"
                          "ef\x1b[9m  \x1b[0m  \r\n\x1b[7m    \x1b[0m",
                .then = "\x1b[1;16H!\x1b[3;1H\x1b[K\x1b[2;3H\x1b[0K"},
        RowCase{.name = "FullRowsWrapping",
                .cols = 10,
                .rows = 3,
                .output = "0123456789abcdefghij\x1b[33mklmnopqrstu"},
        RowCase{.name = "WideCharacters",
                .cols = 11,
                .rows = 3,
                .output = "a\u4e2d\u6587b\r\n\x1b[35m\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587",
                .then = "\x1b[2;4Hx\x1b[1;1H\u6587"},
        RowCase{.name = "Clusters",
                .cols = 12,
                .rows = 2,
                .output = "\x1b[?2027he\u0301x\U0001F469\u200D\U0001F4BBy\x1b[32m"
                          "a\u0308\u0308bc"},
        RowCase{.name = "ProgramBackgroundAndColours",
                .cols = 14,
                .rows = 2,
                .output = "\x1b]11;rgb:20/30/40\x1b\\\x1b]4;1;rgb:ff/80/00\x1b\\"
                          "\x1b[31mab\x1b[0m  \r\n\x1b[41m  \x1b[0m"},
        RowCase{.name = "ScrolledBackOverHistory",
                .cols = 12,
                .rows = 3,
                .output = "one\r\n\x1b[32mtwo two two two\x1b[0m\r\nthree\r\nfour\r\nfive\r\nsix",
                .scroll = 3},
        RowCase{.name = "SimpleSelection",
                .cols = 16,
                .rows = 3,
                .output = kWords + "\x1b[4munder\x1b[0m line\r\nlast",
                .select =
                    [](Grid& g) {
                      g.select_start(6, 0, Side::Left, SelectionKind::Simple);
                      g.select_extend(2, 1, Side::Right);
                    },
                .selected = {{0, 6, 16}, {1, 0, 3}}},
        RowCase{.name = "SelectionInsideARun",
                .cols = 16,
                .rows = 2,
                .output = "\x1b[33maaaaaaaaaaaa\x1b[0m",
                .select =
                    [](Grid& g) {
                      g.select_start(3, 0, Side::Left, SelectionKind::Simple);
                      g.select_extend(13, 0, Side::Right);
                    },
                .selected = {{0, 3, 14}}},
        RowCase{.name = "LineSelection",
                .cols = 12,
                .rows = 3,
                .output = "first\r\n\x1b[36msecond\x1b[0m\r\nthird",
                .select =
                    [](Grid& g) {
                      g.select_start(1, 1, Side::Left, SelectionKind::Lines);
                      g.select_extend(1, 2, Side::Left);
                    },
                .selected = {{1, 0, 12}, {2, 0, 12}}}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vsl_term::engine
