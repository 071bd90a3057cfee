// The frame writers, checked by the independent reader and byte by byte.
#include "term/frame.h"

#include <gtest/gtest.h>

#include "frame_reader.h"

namespace vsl_term::frame {
namespace {

using namespace std::literals;
constexpr std::uint32_t D = kDefaultBackground;

// Gives every code point its own cell with one shared look. The default background matters: it is
// what lets a trailing run of spaces be left out by the row writer.
std::vector<Cell> cells_of(std::u32string_view text, std::uint32_t fg = 0xAABBCC,
                           std::uint32_t bg = D, std::uint16_t flags = 0) {
  std::vector<Cell> out;
  for (char32_t c : text) out.push_back({static_cast<std::uint32_t>(c), fg, bg, flags});
  return out;
}

// The header announces one row, which must match the single encode_row that follows. If the reader
// refuses the bytes, the expectation fails and an empty frame comes back, so callers never
// dereference an error.
frame_reader::Frame one_row_frame(std::uint16_t row, std::uint16_t x0,
                                  const std::vector<Cell>& cells, std::uint16_t cols = 80) {
  Bytes out;
  encode_header(out, Header{.cols = cols, .rows = 24, .row_count = 1});
  encode_row(out, row, x0, cells);
  auto frame = frame_reader::read(out);
  EXPECT_TRUE(frame) << frame.error();
  return frame ? *frame : frame_reader::Frame{};
}

// The bytes within each wide field differ, so a swapped byte order or a shifted field shows up.
// Values go low byte first: cols 0x0102 becomes 02 01.
TEST(FrameHeader, BytesAtTheirOffsets) {
  Bytes out{9, 9};  // the writers append
  encode_header(out, Header{.full = true,
                            .cols = 0x0102,
                            .rows = 0x0304,
                            .cursor_col = 0x0506,
                            .cursor_row = 0x0708,
                            .cursor_shape = shape::kBar,
                            .modes = 0x11223344,
                            .scroll_offset = 0x55667788,
                            .history = 0x99AABBCC,
                            .seq = 0xDDEEFF00,
                            .row_count = 0x1234});
  // After the two bytes already there, the header takes 32 bytes. Offset 1 holds the full flag, 10
  // the cursor shape, 11 the version, 28 the row count and 30 the cluster count, which starts at
  // zero.
  const Bytes want{9,    9,    'F',  1,    0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07,
                   3,    1,    0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB,
                   0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD, 0x34, 0x12, 0,    0};
  EXPECT_EQ(out, want);
}

// The counts can be filled in once the records are written. The fixed offsets 28 to 31 hold here
// because the header starts at byte 0 of the buffer.
TEST(FrameHeader, CountsArePatchedInPlace) {
  Bytes out;
  encode_header(out, Header{.cols = 4, .rows = 2});
  set_row_count(out, 0x0201);
  set_cluster_count(out, 0x0403);
  EXPECT_EQ(out[28], 0x01);
  EXPECT_EQ(out[29], 0x02);
  EXPECT_EQ(out[30], 0x03);
  EXPECT_EQ(out[31], 0x04);
}

TEST(FrameHeader, FrameWithoutRowsIsOnlyTheHeader) {
  Bytes out;
  encode_header(out, Header{.cols = 80, .rows = 24, .seq = 7});
  ASSERT_EQ(out.size(), kHeaderSize);
  auto f = frame_reader::read(out);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->seq, 7u);
  EXPECT_TRUE(f->row_records.empty());
}

TEST(FrameRow, RecordBytes) {
  Bytes out;
  std::vector<Cell> cells{{'a', 0x112233, 0x445566, cell::kBold},
                          {0x4E2D, 0x112233, 0x445566, cell::kBold},
                          {0, 0x112233, 0x445566, cell::kBold}};
  encode_row(out, 5, 10, cells);
  // The row starts with 8 bytes, its end column exclusive: 10 + 3 cells = 13. The run then has 16
  // bytes (column, length, foreground, background, flags, two reserved) and 4 bytes per code
  // point. The zero cell behind the wide character is written like any other.
  const Bytes want{5,  0, 1,   0, 10,   0,    13,   0,  // row 5, 1 run, 10..13
                   10, 0, 3,   0, 0x33, 0x22, 0x11, 0,    0x66, 0x55, 0x44, 0, 1, 0,
                   0,  0, 'a', 0, 0,    0,    0x2D, 0x4E, 0,    0,    0,    0, 0, 0};
  EXPECT_EQ(out, want);
}

// The looks change after two, four and six cells. Counted from x0 = 2, the runs start at columns
// 2, 4, 6 and 8, and x1 is 9, one past the last cell.
TEST(FrameRow, RunsSplitWhereColoursOrFlagsChange) {
  auto cells = cells_of(U"ab");
  auto red = cells_of(U"cd", 0xFF0000);
  auto bold = cells_of(U"ef", 0xFF0000, D, cell::kBold);
  auto on_blue = cells_of(U"g", 0xFF0000, 0x0000FF, cell::kBold);
  for (auto* more : {&red, &bold, &on_blue}) cells.insert(cells.end(), more->begin(), more->end());
  auto f = one_row_frame(3, 2, cells);
  const auto& row = f.row_records.at(0);
  EXPECT_EQ(row.row, 3);
  EXPECT_EQ(row.x0, 2);
  EXPECT_EQ(row.x1, 9);
  ASSERT_EQ(row.runs.size(), 4u);
  EXPECT_EQ(row.runs[0].col, 2);
  EXPECT_EQ(row.runs[1].col, 4);
  EXPECT_EQ(row.runs[1].fg, 0xFF0000u);
  EXPECT_EQ(row.runs[2].flags, cell::kBold);
  EXPECT_EQ(row.runs[3].col, 8);
  EXPECT_EQ(row.runs[3].bg, 0x0000FFu);
  EXPECT_EQ(row.runs[3].code, std::vector<std::uint32_t>{'g'});
}

// Which trailing stretches are left out for the reader's clearing to draw.
TEST(FrameRow, TrailingBlankRule) {
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    std::size_t runs;
  };
  auto join = [](std::vector<Cell> a, const std::vector<Cell>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Only the last run can be left out, and only if it is all spaces on the default background
  // without underline or strike. Foreground and bold do not show on a space, so they do not save
  // it. In "text then default spaces" the differing foreground makes the tail its own run, so two
  // runs become one. The sv suffix in the wide-character case keeps the zero cell, which would
  // otherwise end the string.
  const Case cases[] = {
      {"all default spaces: no runs", cells_of(U"      "), 0},
      {"text then default spaces", join(cells_of(U"ab", 0x123456), cells_of(U"    ")), 1},
      {"underlined blank tail kept",
       join(cells_of(U"ab"), cells_of(U"   ", 0xAABBCC, D, cell::kUnderline)), 2},
      {"struck blank tail kept",
       join(cells_of(U"ab"), cells_of(U"   ", 0xAABBCC, D, cell::kStrike)), 2},
      {"coloured blank tail kept", join(cells_of(U"ab"), cells_of(U"   ", 0xAABBCC, 0x203040)), 2},
      {"bold blank tail left out",
       join(cells_of(U"ab"), cells_of(U"   ", 0xAABBCC, D, cell::kBold)), 1},
      {"blank middle kept", join(join(cells_of(U"a", 1), cells_of(U"  ")), cells_of(U"b", 1)), 3},
      {"wide-character halves are not spaces", join(cells_of(U"a", 1), cells_of(U"\u4E2D\0"sv)), 2},
      {"empty span", {}, 0},
  };
  for (const Case& c : cases) {
    auto f = one_row_frame(0, 0, c.cells);
    ASSERT_EQ(f.row_records.size(), 1u) << c.name;
    EXPECT_EQ(f.row_records[0].runs.size(), c.runs) << c.name;
    // x1 still counts the cells that were left out, since the reader has to clear them.
    EXPECT_EQ(f.row_records[0].x1, c.cells.size()) << c.name;
  }
}

// The row writer compares cells several at a time; written out one cell at a
// time, the rule is: a run for every stretch of equal colours and flags, the
// last left out when it is a drawn-anyway blank. Rows of every length up to
// past two blocks, with runs and blank tails ending at every offset, and the
// padding bytes of the cells filled with noise, which must not count.
TEST(FrameRow, AgreesWithTheRuleCellByCell) {
  // A plain second implementation of the row record, built without the frame writers, so the
  // comparison covers the exact bytes and not just the run count.
  auto by_rule = [](std::uint16_t row, std::uint16_t x0, const std::vector<Cell>& cells) {
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t first = 0, end; first < cells.size(); first = end) {
      end = first + 1;
      while (end < cells.size() && cells[end].fg == cells[first].fg &&
             cells[end].bg == cells[first].bg && cells[end].flags == cells[first].flags)
        ++end;
      runs.emplace_back(first, end);
    }
    if (!runs.empty()) {
      // All cells of a run share one look, so its first cell decides background and flags; only
      // the codes need checking one by one.
      const Cell& look = cells[runs.back().first];
      bool blank = look.bg == D && !(look.flags & (cell::kUnderline | cell::kStrike));
      for (std::size_t i = runs.back().first; i < cells.size(); ++i) blank &= cells[i].code == ' ';
      if (blank) runs.pop_back();
    }
    put(row, 2), put(runs.size(), 2), put(x0, 2), put(x0 + cells.size(), 2);
    for (auto [first, end] : runs) {
      const Cell& look = cells[first];
      put(x0 + first, 2), put(end - first, 2), put(look.fg, 4), put(look.bg, 4), put(look.flags, 2);
      put(0, 2);
      for (std::size_t i = first; i < end; ++i) put(cells[i].code, 4);
    }
    return out;
  };
  std::uint32_t seed = 7;
  // The fixed seed gives the same rows on each run, so a reported n and pattern can be reproduced.
  // The low 16 bits are dropped because they repeat soonest in this kind of generator.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (std::size_t n = 0; n <= 40; ++n) {
    for (int pattern = 0; pattern < 12; ++pattern) {
      // Cells in noise-filled storage, so the padding after the flags is not zero.
      std::vector<std::uint8_t> storage(n * sizeof(Cell));
      for (auto& b : storage) b = static_cast<std::uint8_t>(next());
      auto* raw = reinterpret_cast<Cell*>(storage.data());
      std::vector<Cell> cells(n);
      const std::size_t tail = n ? next() % (n + 1) : 0;  // where a blank stretch starts
      for (std::size_t i = 0; i < n; ++i) {
        Cell& c = raw[i];
        c.code = i >= tail ? ' ' : 'a' + next() % 3;
        // Long, short and one-cell runs; a few looks repeat so runs merge.
        const std::uint32_t look = pattern < 4 ? i / (pattern + 1) % 3 : next() % (pattern - 2);
        // Patterns 0 to 3 give looks in stretches of pattern + 1 cells, later ones draw from
        // pattern - 2 looks. With foreground 0 the tail can match look 0 and merge with the text
        // before it: in pattern 0 with the tail at 4, cell 3 has look 0, so the blanks belong to a
        // run with text and must be kept.
        c.fg = i >= tail && pattern % 3 == 0 ? 0 : 0x100000 * look;
        c.bg = i >= tail ? D : look == 2 ? 0x203040 : D;
        // Patterns 1, 5 and 9 underline the tail, so it must be written although it is all spaces.
        c.flags = i >= tail ? (pattern % 4 == 1 ? cell::kUnderline : 0)
                            : static_cast<std::uint16_t>(look == 1 ? cell::kBold : 0);
        if (pattern == 11 && i + 1 == n) c.code = 'z';  // a blank stretch that is not
        cells[i] = c;
      }
      Bytes out;
      // The writer reads the noisy storage itself, because copying a Cell need not carry its
      // padding along. The rule works on the copies.
      encode_row(out, 4, 3, std::span<const Cell>(raw, n));
      std::vector<std::uint8_t> got(out.begin(), out.end());
      EXPECT_EQ(got, by_rule(4, 3, cells)) << "n " << n << " pattern " << pattern;
    }
  }
}

TEST(FrameCluster, RecordIsCutAt64CodePoints) {
  Bytes out;
  encode_header(out, Header{.cols = 4, .rows = 1, .row_count = 1});
  encode_row(out, 0, 0, cells_of(U"x"));
  std::vector<std::uint32_t> family(70, 0x200D);
  family[0] = 0x1F468;
  encode_cluster(out, 0, 0, 2, family);
  // The header was written with a cluster count of zero, so it has to be raised before reading, or
  // the cluster record would be bytes the header does not account for.
  set_cluster_count(out, 1);
  auto f = frame_reader::read(out);
  ASSERT_TRUE(f) << f.error();
  ASSERT_EQ(f->clusters.size(), 1u);
  EXPECT_EQ(f->clusters[0].width, 2);
  // Of the 70 code points the first 64 survive, so the base character at index 0 stays.
  EXPECT_EQ(f->clusters[0].code.size(), 64u);
  EXPECT_EQ(f->clusters[0].code[0], 0x1F468u);
}

TEST(FrameReader, RefusesMalformedFrames) {
  Bytes good;
  encode_header(good, Header{.cols = 4, .rows = 2, .row_count = 1});
  encode_row(good, 1, 0, cells_of(U"ab", 1));
  // The untouched frame must read well first, so that each refusal below comes from the one
  // changed byte.
  ASSERT_TRUE(frame_reader::read(good));

  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  // The header ends at byte 32, the row's fixed part at 40 and the run's at 56. Byte 32 is thus
  // the row number, where 2 is just past a view of two rows; 38 is x1, where 5 exceeds four
  // columns; 34 is the run count; 54 is the run's reserved field.
  const Case cases[] = {
      {"kind", 0, 'G'},           {"version", 11, 2},
      {"header flags", 1, 2},     {"row outside view", 32, 2},
      {"span past width", 38, 5}, {"run count too big", 34, 2},
      {"reserved", 54, 1},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(frame_reader::read(bad)) << c.name;
  }
  // The length must match exactly: one spare byte at the end is refused just as a missing one is.
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_FALSE(frame_reader::read(longer));
  Bytes shorter(good.begin(), good.end() - 1);
  EXPECT_FALSE(frame_reader::read(shorter));
}

TEST(FrameReader, CanvasClearsTheSpanBeforeDrawing) {
  frame_reader::Canvas canvas;
  Bytes out;
  encode_header(out, Header{.full = true, .cols = 6, .rows = 1, .row_count = 1});
  encode_row(out, 0, 0, cells_of(U"hello!", 0x101010, 0x405060));
  canvas.apply(*frame_reader::read(out));
  EXPECT_EQ(canvas.row_text(0), "hello!");

  // The writers append, so the buffer is emptied to make the second frame start at byte 0.
  out.clear();
  encode_header(out, Header{.cols = 6, .rows = 1, .row_count = 1});
  auto part = cells_of(U"J   ");
  // Four cells from column 1 cover columns 1 to 4. The h at 0 and the ! at 5 therefore survive
  // from the first frame, the latter with its old background, while column 3 goes back to the
  // default one.
  encode_row(out, 0, 1, part);
  canvas.apply(*frame_reader::read(out));
  EXPECT_EQ(canvas.row_text(0), "hJ   !");
  EXPECT_EQ(canvas.at(3, 0).bg, kDefaultBackground);
  EXPECT_EQ(canvas.at(5, 0).bg, 0x405060u);
}

}  // namespace
}  // namespace vsl_term::frame
