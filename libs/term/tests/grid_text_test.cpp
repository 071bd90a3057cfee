// Text, events, selections, links, image marks, command blocks and input of
// the desktop engine.
#include "grid_fixture.h"

namespace vsl_term::engine {
namespace {

using Kind = EngineEvent::Kind;

// White space at the end of a line and blank rows at the end of the screen are left out, while
// blank lines between text stay. An empty screen still gives one line break.
TEST_F(GridTest, ScreenTextAndHistory) {
  EXPECT_EQ(grid.screen_text(), "\n");
  feed("one  \r\n\r\n  three\t\r\n");
  EXPECT_EQ(grid.screen_text(), "one\n\n  three\n");
  // Now there are 12 lines with the empty cursor line, so seven have left the five rows: "one", a
  // blank, "  three" and "h0" to "h3". Asking for more lines than exist returns those seven.
  for (int i = 0; i < 8; ++i) feed("h" + std::to_string(i) + "   \r\n");
  auto tail = grid.history_tail(3);
  EXPECT_EQ(tail, (std::vector<std::string>{"h1", "h2", "h3"}));
  EXPECT_EQ(grid.history_tail(1000).size(), 7u);
  EXPECT_EQ(grid.history_tail(1000).front(), "one");
}

TEST_F(GridTest, EventsInTheOrderRaised) {
  auto events = feed(
      "\x1b]2;first\x07"        // title
      "\a"                      // bell
      "\x1b]52;c;aGVsbG8=\x07"  // clipboard store: "hello"
      "\x1b]52;c;?\x07"         // clipboard read: never answered
      "\x1b]2;\x07"             // title reset
      "\x1b[c");                // device attributes
  // Six sequences but five events, as the clipboard read raises none. Clearing the title is
  // reported as a title with empty text.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], EngineEvent::title("first"));
  EXPECT_EQ(events[1], EngineEvent::bell());
  EXPECT_EQ(events[2], EngineEvent::clipboard("hello"));
  EXPECT_EQ(events[3], EngineEvent::title(""));
  EXPECT_EQ(events[4].kind, Kind::Reply);
  EXPECT_TRUE(feed("plain").empty());
}

// Answers give 16 bits per component by doubling the byte, so 0xc0 becomes c0c0. The test looks
// for the colour inside the reply and leaves its framing open.
TEST_F(GridTest, ColourQueriesAnswerWithTheTheme) {
  struct Case {
    const char* query;
    const char* answer_has;
  };
  const Case cases[] = {
      {"\x1b]4;1;?\x07", "rgb:c0c0/7070/7070"},
      {"\x1b]4;17;?\x07", "rgb:0000/0000/5f5f"},
      {"\x1b]10;?\x07", "rgb:e8e8/e6e6/e3e3"},
      {"\x1b]11;?\x07", "rgb:0c0c/0c0c/1010"},
  };
  for (const Case& c : cases) {
    auto events = feed(c.query);
    ASSERT_EQ(events.size(), 1u) << c.query + 2;
    EXPECT_EQ(events[0].kind, Kind::Reply);
    EXPECT_NE(events[0].data.find(c.answer_has), std::string::npos) << events[0].data.substr(1);
  }
  // A slot set by the program is answered with the program's colour instead of the theme's.
  feed("\x1b]4;1;rgb:11/22/33\x07");
  auto set = feed("\x1b]4;1;?\x07");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_NE(set[0].data.find("rgb:1111/2222/3333"), std::string::npos) << set[0].data.substr(1);
}

// Both replies give height before width. The second is in pixels and counts a cell as 8 wide and
// 16 high: 5 rows make 80 and 20 columns make 160.
TEST_F(GridTest, TextAreaSizeIsReportedInCells) {
  auto events = feed("\x1b[18t\x1b[14t");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].data, "\x1b[8;5;20t");
  EXPECT_EQ(events[1].data, "\x1b[4;80;160t");
}

// The ends of a selection lie between cells: Left puts the end before the column, Right after it.
// Starting left of column 6 and extending right of column 10 thus takes columns 6 to 10, "world".
TEST_F(GridTest, SimpleSelection) {
  feed("hello world foo\r\nsecond line");
  frame();
  EXPECT_FALSE(grid.selection_text());

  grid.select_extend(3, 0, Side::Right);  // nothing to extend
  EXPECT_FALSE(grid.selection_text());

  grid.select_start(6, 0, Side::Left, SelectionKind::Simple);
  EXPECT_FALSE(grid.selection_text());  // nothing until the pointer moves over a half
  grid.select_extend(10, 0, Side::Right);
  EXPECT_EQ(grid.selection_text(), "world");
  auto f = frame();
  EXPECT_TRUE(f.full);
  for (std::uint16_t x = 0; x < 20; ++x)
    EXPECT_EQ((canvas.at(x, 0).flags & frame::cell::kSelected) != 0, x >= 6 && x <= 10) << x;

  grid.select_extend(5, 1, Side::Left);  // across a line end, ending before column 5
  EXPECT_EQ(grid.selection_text(), "world foo\nsecon");
  // The anchor stays before column 6 when the pointer passes it, so this covers columns 2 to 5,
  // "llo" and a space.
  grid.select_extend(2, 0, Side::Left);     // backwards from the anchor
  EXPECT_EQ(grid.selection_text(), "llo");  // trailing white space is not copied

  grid.select_clear();
  EXPECT_FALSE(grid.selection_text());
  EXPECT_TRUE(frame().full);  // the last frame showed a selection: repaint it away
  EXPECT_TRUE(frame().row_records.empty());
  for (std::uint16_t x = 0; x < 20; ++x)
    EXPECT_FALSE(canvas.at(x, 0).flags & frame::cell::kSelected);
}

// Word and line selections cover text from the first click, without an extend. Extending takes in
// the whole word or line under the pointer, so even the left half of column 8 adds all of "lib_x".
TEST_F(GridTest, WordAndLineSelection) {
  feed("cd /usr/lib_x; ls\r\nwrapped-line-that-goes-on-and-on");
  grid.select_start(5, 0, Side::Left, SelectionKind::Word);
  EXPECT_EQ(grid.selection_text(), "usr");
  grid.select_extend(8, 0, Side::Left);
  EXPECT_EQ(grid.selection_text(), "usr/lib_x");  // "_" is part of a word

  // The text is 32 characters long and fills row 1 and part of row 2. It is copied without a line
  // break, because the break on the screen comes from wrapping.
  grid.select_start(2, 1, Side::Right, SelectionKind::Lines);
  EXPECT_EQ(grid.selection_text(), "wrapped-line-that-goes-on-and-on");  // the whole wrapped line
  grid.select_start(1, 0, Side::Left, SelectionKind::Lines);
  grid.select_extend(0, 1, Side::Left);
  EXPECT_EQ(grid.selection_text(), "cd /usr/lib_x; ls\nwrapped-line-that-goes-on-and-on");
}

TEST_F(GridTest, SelectionFollowsTheTextAndIsClampedToTheView) {
  feed("pick me\r\n");
  grid.select_start(0, 0, Side::Left, SelectionKind::Simple);
  grid.select_extend(6, 0, Side::Right);
  for (int i = 0; i < 3; ++i) feed("more\r\n");
  EXPECT_EQ(grid.selection_text(), "pick me");
  // Positions far outside the 20 by 5 view are brought to its edge instead of being refused.
  grid.select_start(500, 500, Side::Left, SelectionKind::Simple);
  grid.select_extend(0, 0, Side::Left);
  ASSERT_TRUE(grid.selection_text());
}

TEST_F(GridTest, HyperlinksAndUrls) {
  feed(
      "go \x1b]8;id=a;https://example.com/x\x1b\\here\x1b]8;;\x1b\\ or www.t.io\r\n"
      "\x1b]8;;vsl-img:5\x1b\\see https://img.io/p\x1b]8;;\x1b\\");
  struct Case {
    std::uint16_t col, row;
    std::optional<Link> want;
  };
  const Case cases[] = {
      {4, 0, Link{"https://example.com/x", 0, 3, 7, true}},
      {6, 0, Link{"https://example.com/x", 0, 3, 7, true}},
      {12, 0, Link{"https://www.t.io", 0, 11, 19, false}},
      {2, 0, std::nullopt},
      {10, 1, Link{"https://img.io/p", 1, 4, 20, false}},  // an image tag is no link
      {0, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
    auto got = grid.link_at(c.col, c.row);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want) << got->url << " " << got->x0 << ".." << got->x1;
    }
  }
}

// Eight lines leave three in the history, so scrolling back by 3 brings the first one to the top.
// Both the position asked for and the row returned count from the top of the view.
TEST_F(GridTest, LinkRowsFollowTheScrolledView) {
  feed("https://a.io/top\r\n");
  for (int i = 0; i < 6; ++i) feed("x\r\n");
  grid.scroll(3);
  auto link = grid.link_at(3, 0);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->url, "https://a.io/top");
  EXPECT_EQ(link->row, 0);
}

TEST_F(GridTest, ImageMarks) {
  feed("ab");
  grid.mark_cursor(7);
  // A mark holds the image number, the row and the column, here where the cursor stood after "ab".
  EXPECT_EQ(grid.marks(0), (std::vector<Mark>{{7, 0, 2}}));
  EXPECT_FALSE(grid.link_at(2, 0));  // a mark is no hyperlink

  // Six line breaks in five rows push the mark's row two lines into the history. The argument of
  // marks says how many lines above the view are searched: 1 does not reach it, 64 finds it at row
  // -2.
  for (int i = 0; i < 6; ++i) feed("\r\n");
  EXPECT_TRUE(grid.marks(0).empty());  // scrolled into the history
  EXPECT_EQ(grid.marks(1), (std::vector<Mark>{}));
  EXPECT_EQ(grid.marks(64), (std::vector<Mark>{{7, -2, 2}}));
  grid.scroll(2);
  EXPECT_EQ(grid.marks(0), (std::vector<Mark>{{7, 0, 2}}));
}

// The number must fit in 32 bits, so 4294967295 is the largest one taken. One leading plus is
// allowed, but no minus and no trailing characters, and the prefix is matched by case.
TEST_F(GridTest, MarkUris) {
  struct Case {
    const char* uri;
    std::optional<std::uint32_t> image;
  };
  const Case cases[] = {
      {"vsl-img:", std::nullopt},
      {"vsl-img:abc", std::nullopt},
      {"vsl-img:4294967296", std::nullopt},
      {"vsl-img:4294967295", 4294967295u},
      {"vsl-img:+7", 7},
      {"vsl-img:-7", std::nullopt},
      {"vsl-img:7x", std::nullopt},
      {"vsl-img:++7", std::nullopt},
      {"VSL-IMG:7", std::nullopt},
  };
  for (const Case& c : cases) {
    Grid fresh(10, 3, 10, clock);
    std::vector<EngineEvent> events;
    // The x is needed, since the tag is carried by the cells printed after it.
    fresh.feed(std::string("\x1b]8;;") + c.uri + "\x1b\\x", events);
    auto marks = fresh.marks(0);
    if (c.image) {
      EXPECT_EQ(marks, (std::vector<Mark>{{*c.image, 0, 0}})) << c.uri;
    } else {
      EXPECT_TRUE(marks.empty()) << c.uri;
    }
  }
}

TEST_F(GridTest, CommandBlocks) {
  for (int i = 1; i <= 6; ++i) feed("old " + std::to_string(i) + "\r\n");
  feed("$ ls");
  // Scrolls back and selects first, to check that inserting a block returns the view to the bottom
  // and drops the selection.
  grid.scroll(1);
  grid.select_start(0, 0, Side::Left, SelectionKind::Lines);
  frame();
  const BlockLine lines[] = {{"first", 255, 0, 0}, {"second", 0, 255, 0}};
  // The last argument is the number of bottom rows to keep. Two lines and one kept row move the
  // screen up by three, so "old 3" to "old 5" join the history and the prompt ends above the
  // block.
  grid.insert_block(lines, BlockLine{"last", 0, 0, 255}, 1);
  auto f = frame();
  EXPECT_TRUE(f.full);
  EXPECT_EQ(f.offset, 0u);
  EXPECT_FALSE(grid.selection_text());
  EXPECT_EQ(canvas.text(), "old 6\n$ ls\nfirst\nsecond\nlast\n");  // the prompt kept above
  EXPECT_EQ(grid.history_tail(3), (std::vector<std::string>{"old 3", "old 4", "old 5"}));
  EXPECT_EQ(canvas.at(0, 2).fg, 0xff0000u);
  EXPECT_EQ(canvas.at(0, 4).fg, 0x0000ffu);
  EXPECT_EQ(canvas.at(0, 4).bg, frame::kDefaultBackground);

  // With no lines and nothing kept the screen does not move, and the last line replaces the bottom
  // row.
  grid.insert_block({}, BlockLine{"covers", 9, 9, 9}, 0);
  EXPECT_EQ(grid.screen_text(), "old 6\n$ ls\nfirst\nsecond\ncovers\n");
}

TEST_F(GridTest, BlockLinesStopAtTheEdge) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"exactly twenty chars", "exactly twenty chars"},
      {"this line is longer than the screen", "this line is longer"},
      {"nineteen columns ab\xe4\xb8\xad", "nineteen columns ab"},  // the wide one would straddle
      {"tab\there\x01\xcc\x81ok", "tabhereok"},  // controls and zero-width marks are skipped
  };
  for (const Case& c : cases) {
    // Each case writes over the row of the case before, so the exact comparison also shows that
    // the rest of the old row is cleared: "tabhereok" follows a longer text.
    grid.write_line(0, BlockLine{c.text, 1, 2, 3});
    EXPECT_EQ(grid.screen_text().substr(0, grid.screen_text().find('\n')), c.shown) << c.text;
  }
}

// Without a mouse mode nothing is reported. The plain form adds 33 to positions counted from 0:
// column 1 is 0x22 and row 2 is 0x23. The numbered form of mode 1006 counts from 1, hence 2;3.
TEST_F(GridTest, MouseAndPasteFollowTheProgramModes) {
  input::MouseEvent press{.col = 1, .row = 2, .kind = input::MouseKind::Press};
  EXPECT_FALSE(grid.mouse_report(press));
  EXPECT_EQ(grid.paste_bytes("a\nb"), "a\rb");

  feed("\x1b[?1000h");
  EXPECT_EQ(grid.mouse_report(press), "\x1b[M\x20\x22\x23");
  feed("\x1b[?1006h");
  EXPECT_EQ(grid.mouse_report(press), "\x1b[<0;2;3M");
  input::MouseEvent move{.kind = input::MouseKind::Move};
  EXPECT_FALSE(grid.mouse_report(move));
  feed("\x1b[?1003h");
  // Movement is reported once mode 1003 is on. The code 35 is 32 for motion plus 3 for no button
  // held.
  EXPECT_EQ(grid.mouse_report(move), "\x1b[<35;1;1M");
  feed("\x1b[?1006l\x1b[?1005h");
  // Mode 1005 writes the position as UTF-8: 299 + 33 is 332, or U+014C, which is the bytes c5 8c.
  // The column is not limited to the width of the grid.
  EXPECT_EQ(grid.mouse_report(input::MouseEvent{.col = 299, .kind = input::MouseKind::Press}),
            "\x1b[M\x20\xc5\x8c\x21");

  feed("\x1b[?2004h");
  // Bracketed paste wraps the text in its two markers and takes out the control byte 0x03.
  EXPECT_EQ(grid.paste_bytes("x\x03y"), "\x1b[200~xy\x1b[201~");
  EXPECT_FALSE(grid.alt_screen());
  feed("\x1b[?1049h");
  EXPECT_TRUE(grid.alt_screen());
}

}  // namespace
}  // namespace vsl_term::engine
