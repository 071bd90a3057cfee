// Reflow on resize: lines a soft wrap joined wrap anew at the new width, in
// the screen and the history, and the cursor keeps its character.
#include <gtest/gtest.h>

#include "screen_util.h"

namespace vt {
namespace {
using testing::size;

// Every line, history first, trailing blank rows dropped; then the cursor and
// the history size, as "x,y hist n".
std::string layout(const Terminal& t) {
  std::vector<std::string> lines;
  for (int l = -int(t.history_size()); l < t.rows(); ++l) lines.push_back(t.line_text(l));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out + std::to_string(t.cursor().col) + "," + std::to_string(t.cursor().row) + " hist " +
         std::to_string(t.history_size());
}

// The expected layouts are tmux's (3.3a) for the same output and the same
// resizes, read with capture-pane -S - and the cursor and history size.
TEST(VtReflow, SameLayoutsAsTmux) {
  struct Step {
    uint16_t cols, rows;
    const char* want;
  };
  struct Case {
    const char* name;
    uint16_t cols, rows;
    const char* output;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a long line above the prompt, history above it",
       20,
       5,
       "1\r\n2\r\n3\r\nabcdefghijklmnopqrstuvwxyz0123456789\r\n$ x",
       {{10, 5, "1\n2\n3\nabcdefghij\nklmnopqrst\nuvwxyz0123\n456789\n$ x\n3,4 hist 3"},
        {20, 5, "1\n2\n3\nabcdefghijklmnopqrst\nuvwxyz0123456789\n$ x\n3,4 hist 1"},
        {30, 5, "1\n2\n3\nabcdefghijklmnopqrstuvwxyz0123\n456789\n$ x\n3,4 hist 1"}}},
      {"blank rows below the prompt stay as many",
       20,
       5,
       "abcdefghijklmnopqrstuvwxyz0123456789\r\n$ x",
       {{10, 5, "abcdefghij\nklmnopqrst\nuvwxyz0123\n456789\n$ x\n3,2 hist 2"},
        {20, 5, "abcdefghijklmnopqrst\nuvwxyz0123456789\n$ x\n3,2 hist 0"},
        {8, 5, "abcdefgh\nijklmnop\nqrstuvwx\nyz012345\n6789\n$ x\n3,2 hist 3"},
        {20, 5, "abcdefghijklmnopqrst\nuvwxyz0123456789\n$ x\n3,2 hist 0"}}},
      {"wide characters wrap whole",
       10,
       4,
       "中文中文中文中文中文中文\r\n$ ",
       {{7, 4, "中文中\n文中文\n中文中\n文中文\n$\n2,3 hist 1"},
        {10, 4, "中文中文中\n文中文中文\n中文\n$\n2,3 hist 0"}}},
      {"every history line",
       30,
       4,
       "line-1-xxxxxxxxxxxxxxxxxx\r\nline-2-xxxxxxxxxxxxxxxxxx\r\nline-3-xxxxxxxxxxxxxxxxxx\r\n"
       "line-4-xxxxxxxxxxxxxxxxxx\r\nline-5-xxxxxxxxxxxxxxxxxx\r\n$ ",
       {{12, 4,
         "line-1-xxxxx\nxxxxxxxxxxxx\nx\nline-2-xxxxx\nxxxxxxxxxxxx\nx\nline-3-xxxxx\n"
         "xxxxxxxxxxxx\nx\nline-4-xxxxx\nxxxxxxxxxxxx\nx\nline-5-xxxxx\nxxxxxxxxxxxx\nx\n$\n"
         "2,3 hist 12"},
        {30, 4,
         "line-1-xxxxxxxxxxxxxxxxxx\nline-2-xxxxxxxxxxxxxxxxxx\nline-3-xxxxxxxxxxxxxxxxxx\n"
         "line-4-xxxxxxxxxxxxxxxxxx\nline-5-xxxxxxxxxxxxxxxxxx\n$\n2,3 hist 2"}}},
      {"the cursor inside a line being typed",
       12,
       4,
       "hello world this is long\r\n> typing\x1b[3D",
       {{6, 4, "hello\nworld\nthis i\ns long\n> typi\nng\n5,1 hist 3"},
        {12, 4, "hello world\nthis is long\n> typing\n5,2 hist 0"}}},
      {"fewer rows and narrower, then taller and wider",
       20,
       5,
       "1\r\n2\r\nabcdefghijklmnopqrstuvwxyz0123456789\r\n$ x",
       {{10, 3, "1\n2\nabcdefghij\nklmnopqrst\nuvwxyz0123\n456789\n$ x\n3,2 hist 4"},
        {20, 6, "1\n2\nabcdefghijklmnopqrst\nuvwxyz0123456789\n$ x\n3,4 hist 0"}}},
  };
  for (const Case& c : cases) {
    Terminal t(size(c.cols, c.rows, 1000));
    t.feed(c.output);
    for (const Step& s : c.steps) {
      t.resize(s.cols, s.rows);
      EXPECT_EQ(layout(t), s.want) << c.name << " at " << s.cols << "x" << s.rows;
    }
  }
}

// The character under the cursor is the same before and after each resize,
// in the middle of a wrapped line, on a wide character and after the end.
TEST(VtReflow, TheCursorKeepsItsCharacter) {
  struct Case {
    const char* name;
    const char* output;
    char32_t under;
  };
  const Case cases[] = {
      {"on the first row of a long line", "abcdefghijklmnopqrstuvwxyz0123456789\x1b[1;5H", U'e'},
      {"on its last row", "abcdefghijklmnopqrstuvwxyz0123456789\x1b[2;3H", U'w'},
      {"on a wide character", "ab中文字符ok\x1b[1;5H", U'文'},
      {"in a line typed below history",
       "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n$ long command line here\x1b[8D", U'h'},
  };
  for (const Case& c : cases) {
    Terminal t(size(20, 5, 100));
    t.feed(c.output);
    for (uint16_t cols : {7, 13, 20, 3, 40, 20}) {
      t.resize(cols, 5);
      const auto cur = t.cursor();
      EXPECT_EQ(t.text(t.line(cur.row)[cur.col]), std::u32string(1, c.under))
          << c.name << " at " << cols;
    }
  }
  // Past the end of its line the cursor keeps its distance from the text.
  Terminal t(size(20, 3));
  t.feed("$ ");
  t.resize(10, 3);
  EXPECT_EQ(t.cursor().col, 2);
  t.feed("typed");
  EXPECT_EQ(t.line_text(0), "$ typed");
  // Just past a line that fills its row, it waits at the edge as before.
  Terminal full(size(6, 3));
  full.feed("abcdef");
  full.resize(3, 3);
  full.resize(6, 3);
  EXPECT_EQ(full.cursor().col, 5);
  EXPECT_TRUE(full.cursor().pending_wrap);
  full.feed("g");
  EXPECT_EQ(full.line_text(0), "abcdef");
  EXPECT_EQ(full.line_text(1), "g");
}

// Tracked cells follow their characters; typing after a reflow goes on the
// line it ended on; the alternate screen is not reflowed.
TEST(VtReflow, TrackedCellsTypingAndTheAlternateScreen) {
  Terminal t(size(10, 4, 100));
  t.feed("0123456789abcdefghij\r\n$ ");
  CellRef g = t.track({1, 6});  // 'g'
  t.resize(5, 4);
  auto p = t.point(g);
  ASSERT_TRUE(p);
  EXPECT_EQ(t.text(t.line(p->line)[p->col]), U"g");
  t.resize(20, 4);
  p = t.point(g);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Point{0, 16}));
  t.feed("x");
  EXPECT_EQ(t.line_text(1), "$ x");

  t.feed("\x1b[?1049h\x1b[Hwide alternate screen text");
  t.resize(10, 4);
  EXPECT_EQ(t.line_text(0), "wide alter") << "cut, not wrapped";
  t.feed("\x1b[?1049l");
  EXPECT_EQ(t.line_text(-1), "0123456789");
  EXPECT_EQ(t.line_text(0), "abcdefghij");
  EXPECT_EQ(t.line_text(1), "$ x");
}

}  // namespace
}  // namespace vt
