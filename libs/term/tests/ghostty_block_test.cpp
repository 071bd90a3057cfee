// Command blocks and image marks of the library engine.
#include "ghostty_fixture.h"

namespace vsl_term::ghostty {
namespace {

using engine::BlockLine;

BlockLine line(std::string text) {
  return BlockLine{std::move(text), 0x10, 0x20, 0x30};
}

struct BlockCase {
  const char* name;
  std::uint16_t rows;
  const char* before;  // output before the block; the cursor ends on its last row
  std::vector<std::string> lines;
  std::uint8_t keep;
  std::string screen;                // after the block
  std::vector<std::string> history;  // the whole history after it
};

TEST(GhosttyBlock, DrawsTheLinesThatFitAboveTheCursorRow) {
  const BlockCase cases[] = {
      {"the block ends on the cursor row", 6, "p1\r\n$ cmd", {"L1", "L2"}, 1, "L2\nLAST\n",
       {"p1", "$ cmd", "L1"}},
      {"no room: the screen moves up", 5, "p1\r\np2\r\n$ cmd", {"L1", "L2"}, 1,
       "L1\nL2\nLAST\n", {"p1", "p2", "$ cmd"}},
      {"without keep the first line covers the cursor row", 5, "p1\r\n$ cmd", {"L1"}, 0,
       "L1\nLAST\n", {"p1"}},
      {"a block taller than the screen keeps its last lines", 3, "", {"A", "B", "C", "D", "E"},
       0, "LAST\n", {"D", "E"}},
      {"one row: only the last line", 1, "$ cmd", {"A", "B"}, 1, "LAST\n", {"$ cmd"}},
      {"one row without keep", 1, "$ cmd", {"A"}, 0, "LAST\n", {}},
  };
  for (const BlockCase& c : cases) {
    Ghostty g(20, c.rows, 100);
    std::vector<engine::EngineEvent> events;
    g.feed(c.before, events);
    const engine::CellPos cursor = g.cursor();
    std::vector<BlockLine> lines;
    for (const auto& l : c.lines) lines.push_back(line(l));
    g.insert_block(lines, line("LAST"), c.keep);
    EXPECT_EQ(g.screen_text(), c.screen) << c.name;
    EXPECT_EQ(g.history_tail(100), c.history) << c.name;
    EXPECT_EQ(g.cursor(), cursor) << c.name;
  }
}

TEST_F(GhosttyTest, BlockLinesAreColouredAndCut) {
  feed("\x1b[5;1H\x1b[4h\x1b[1;31m$ ");  // insert mode and a pen of the program's
  std::vector<BlockLine> lines{line("0123456789012345678901234"),
                               line("abcdefghijklmnopqrs\xe4\xb8\xad"),
                               line("\xcc\x81x\x1b]2;evil\a\xff!")};
  auto before = engine.cursor();
  engine.insert_block(lines, line("last"), 1);
  auto f = frame();
  EXPECT_TRUE(f.full);
  EXPECT_EQ(canvas.row_text(0), "$");
  EXPECT_EQ(canvas.row_text(1), "01234567890123456789");
  EXPECT_EQ(canvas.row_text(2), "abcdefghijklmnopqrs");  // the wide one would cross the edge
  EXPECT_EQ(canvas.row_text(3), "x]2;evil !");  // no control characters, a space for bad UTF-8
  EXPECT_EQ(canvas.row_text(4), "last");
  EXPECT_EQ(canvas.at(0, 4).fg, 0x102030u);
  EXPECT_EQ(canvas.at(0, 4).flags, 0);
  EXPECT_EQ(engine.cursor(), before);
  // The program's pen and insert mode are as they were.
  feed("\x1b[1;1HZ");
  frame();
  EXPECT_EQ(canvas.at(0, 0).flags, frame::cell::kBold);
  EXPECT_EQ(canvas.row_text(0), "Z$");
}

TEST_F(GhosttyTest, MarksFollowTheirCells) {
  feed("ab\x1b[1;1H");
  engine.mark_cursor(7);
  feed("\x1b[3;5H");
  engine.mark_cursor(3);
  feed("\x1b[2;2H");
  engine.mark_cursor(4294967295u);
  EXPECT_EQ(engine.marks(0), (std::vector<engine::Mark>{{7, 0, 0}, {4294967295u, 1, 1}, {3, 2, 4}}));
  // The tagged cell keeps its text and style, and is no hyperlink.
  frame();
  EXPECT_EQ(canvas.row_text(0), "ab");
  EXPECT_FALSE(engine.link_at(0, 0));

  // Scrolled into the history, a mark is found as deep as asked.
  for (int i = 0; i < 6; ++i) feed("\r\n");
  EXPECT_EQ(engine.marks(0), std::vector<engine::Mark>{});
  EXPECT_EQ(engine.marks(1), (std::vector<engine::Mark>{{3, -1, 4}}));
  EXPECT_EQ(engine.marks(100).size(), 3u);
  EXPECT_EQ(engine.marks(100).front(), (engine::Mark{7, -3, 0}));

  // Overwritten, it is gone.
  feed("\x1b[5;1H");
  engine.mark_cursor(9);
  EXPECT_EQ(engine.marks(0).size(), 1u);
  feed("\x1b[5;1Hq");
  EXPECT_TRUE(engine.marks(0).empty());
  frame();  // prunes the stale mark

  // None are reported on the alternate screen.
  feed("\x1b[1;3H");
  engine.mark_cursor(11);
  EXPECT_EQ(engine.marks(0).size(), 1u);
  feed("\x1b[?1049h");
  EXPECT_TRUE(engine.marks(100).empty());
  feed("\x1b[?1049l");
  EXPECT_EQ(engine.marks(0).size(), 1u);
}

TEST_F(GhosttyTest, MarksSkipTheSecondHalfOfWideCharacters) {
  feed("\xe4\xb8\xad\x1b[1;2H");
  engine.mark_cursor(1);
  EXPECT_TRUE(engine.marks(0).empty());
  feed("\x1b[1;1H");
  engine.mark_cursor(2);
  EXPECT_EQ(engine.marks(0), (std::vector<engine::Mark>{{2, 0, 0}}));
  frame();
  EXPECT_EQ(canvas.row_text(0), "\xe4\xb8\xad");
}

}  // namespace
}  // namespace vsl_term::ghostty
