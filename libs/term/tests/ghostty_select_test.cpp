// Selections, links, screen text, soft wraps and mouse reports of the
// library engine.
#include "ghostty_fixture.h"

namespace vsl_term::ghostty {
namespace {

using engine::SelectionKind;
using engine::Side;

TEST_F(GhosttyTest, SimpleSelectionWaitsForThePointer) {
  feed("hello world\r\nsecond line");
  // A simple selection has no text until the pointer moves, so a plain click selects nothing.
  engine.select_start(0, 0, Side::Left, SelectionKind::Simple);
  EXPECT_FALSE(engine.selection_text());
  // The right side of column 4 takes that cell in, so columns 0 to 4 are selected and column 5 is
  // not flagged.
  engine.select_extend(4, 0, Side::Right);
  EXPECT_EQ(engine.selection_text(), "hello");
  auto f = frame();
  EXPECT_TRUE(f.full);
  EXPECT_EQ(canvas.at(4, 0).flags, frame::cell::kSelected);
  EXPECT_EQ(canvas.at(5, 0).flags, 0);
  // Backwards, and across rows; the sides decide the end cells.
  engine.select_extend(2, 1, Side::Left);
  // The left side of column 2 leaves that cell out, so the second row gives just "se".
  EXPECT_EQ(engine.selection_text(), "hello world\nse");
  engine.select_start(0, 0, Side::Left, SelectionKind::Simple);
  engine.select_extend(0, 0, Side::Left);
  EXPECT_FALSE(engine.selection_text());  // nothing before the very first cell
  engine.select_start(3, 0, Side::Right, SelectionKind::Simple);
  engine.select_extend(3, 0, Side::Left);
  EXPECT_FALSE(engine.selection_text());  // start after end
  engine.select_extend(4, 0, Side::Right);
  EXPECT_EQ(engine.selection_text(), "o");  // the anchor's right half starts at the next cell
  engine.select_clear();
  EXPECT_FALSE(engine.selection_text());
  EXPECT_TRUE(frame().full);  // the selection shown before is taken away
  EXPECT_EQ(canvas.at(4, 0).flags, 0);
  // Removing the highlight costs one full frame; the next is partial again.
  EXPECT_FALSE(frame().full);
  // Without a start, extending does nothing.
  engine.select_extend(3, 0, Side::Right);
  EXPECT_FALSE(engine.selection_text());
}

TEST_F(GhosttyTest, WordAndLineSelectionsAreMadeAtOnce) {
  feed("one two,three\r\nlast");
  // Column 5 is inside "two", and the whole word is selected without any extend call.
  engine.select_start(5, 0, Side::Left, SelectionKind::Word);
  EXPECT_EQ(engine.selection_text(), "two");
  // The moving end snaps to words as well: column 9 lies in "three", so all of it is taken along
  // with the comma between.
  engine.select_extend(9, 0, Side::Left);
  EXPECT_EQ(engine.selection_text(), "two,three");
  engine.select_start(1, 1, Side::Left, SelectionKind::Lines);
  EXPECT_EQ(engine.selection_text(), "last");
  // Extending above the start keeps the starting line selected, and the columns do not matter.
  engine.select_extend(0, 0, Side::Left);
  EXPECT_EQ(engine.selection_text(), "one two,three\nlast");
}

TEST_F(GhosttyTest, SelectedTextGetsBackBlanksBeforeFurtherText) {
  struct Case {
    const char* name;
    std::uint16_t c0, r0, c1, r1;
    // No value means that the selection yields no text at all.
    std::optional<std::string> text;
  };
  // The first row has blanks in columns 2 to 4 and "cd" in 5 and 6; the third has "z" in column 5.
  // Columns 0 to 3 therefore keep two blanks, since "cd" follows, while the blanks after "cd" are
  // dropped.
  feed("ab   cd\r\nxy\r\n     z");
  const Case cases[] = {
      {"blanks before more text", 0, 0, 3, 0, "ab  "},
      {"blanks at the end of the line stay dropped", 5, 0, 12, 0, "cd"},
      {"a blank last part on a new row", 5, 0, 2, 2, "cd\nxy\n   "},
      {"only blanks", 2, 0, 3, 0, "  "},
      {"blanks with nothing after", 3, 1, 6, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    engine.select_start(c.c0, c.r0, Side::Left, SelectionKind::Simple);
    engine.select_extend(c.c1, c.r1, Side::Right);
    EXPECT_EQ(engine.selection_text(), c.text) << c.name;
  }
}

TEST_F(GhosttyTest, SoftWrapsJoinTheLine) {
  // The 25 characters fill the 20 columns and go on in the next row. Screen text breaks there, but
  // the selections below treat both rows as one line.
  feed("0123456789abcdefghijKLMNO\r\nnext");
  EXPECT_EQ(engine.screen_text(), "0123456789abcdefghij\nKLMNO\nnext\n");
  engine.select_start(18, 0, Side::Left, SelectionKind::Simple);
  engine.select_extend(2, 1, Side::Right);
  EXPECT_EQ(engine.selection_text(), "ijKLM");
  // Starting on the second row still selects from the beginning of the wrapped line, and so does
  // the word selection after it.
  engine.select_start(3, 1, Side::Left, SelectionKind::Lines);
  EXPECT_EQ(engine.selection_text(), "0123456789abcdefghijKLMNO");
  engine.select_start(1, 1, Side::Left, SelectionKind::Word);
  EXPECT_EQ(engine.selection_text(), "0123456789abcdefghijKLMNO");
}

TEST_F(GhosttyTest, SelectionAnchorSurvivesScrolling) {
  feed("alpha beta\r\n");
  engine.select_start(6, 0, Side::Left, SelectionKind::Simple);
  // The cursor starts on the second row, so three line ends reach the bottom and the other four
  // scroll. "alpha beta" ends up four rows above the screen, which is why the view scrolls by 4.
  for (int i = 0; i < 7; ++i) feed("filler\r\n");
  // "alpha beta" is now in the history; the view is scrolled back to it.
  engine.scroll(4);
  auto f = frame();
  ASSERT_EQ(f.offset, 4u);
  EXPECT_EQ(canvas.row_text(0), "alpha beta");
  // The pointer is given in rows of the scrolled view, while the anchor stayed with its text.
  engine.select_extend(9, 0, Side::Right);
  EXPECT_EQ(engine.selection_text(), "beta");
  engine.scroll(engine::kScrollToBottom);
  EXPECT_EQ(engine.selection_text(), "beta");
}

TEST_F(GhosttyTest, ScreenTextAndHistoryTail) {
  feed("\xe4\xb8\xad\xe6\x96\x87 wide  \r\n\r\nthird");
  // Blanks at the end of a row are dropped and the empty row between is kept, but the unused rows
  // below "third" are not listed.
  EXPECT_EQ(engine.screen_text(), "\xe4\xb8\xad\xe6\x96\x87 wide\n\nthird\n");
  for (int i = 0; i < 5; ++i) feed("\r\nmore" + std::to_string(i));
  // Three of the five line ends scroll, so the history holds three rows; the tail returns the
  // newest ones, oldest first.
  EXPECT_EQ(engine.history_tail(2), (std::vector<std::string>{"", "third"}));
  EXPECT_EQ(engine.history_tail(50).size(), 3u);
  feed("\x1b[2J\x1b[H");
  EXPECT_EQ(engine.screen_text(), "\n");
}

TEST(GhosttyLinks, ByUriOrFoundInTheText) {
  Ghostty engine(40, 3, 0);
  std::vector<engine::EngineEvent> events;
  // The three letters of "one" come from two links with different ids but the same address.
  engine.feed("\x1b]8;id=a;https://one.example\x1b\\on\x1b]8;id=b;https://one.example\x1b\\e\x1b]8;;\x1b\\"
       " see https://two.example/x ok", events);
  // Neighbouring cells with the same address form one link, from column 0 up to but not including
  // 3. The last field is true for a link the program set and false for one found in the text.
  EXPECT_EQ(engine.link_at(1, 0), (engine::Link{"https://one.example", 0, 0, 3, true}));
  EXPECT_EQ(engine.link_at(10, 0), (engine::Link{"https://two.example/x", 0, 8, 29, false}));
  EXPECT_FALSE(engine.link_at(4, 0));
  // Row 3 lies below the three-row screen and gives no link instead of failing.
  EXPECT_FALSE(engine.link_at(0, 3));
}

TEST_F(GhosttyTest, MouseReportsFollowTheProgramsModes) {
  using input::MouseKind;
  const input::MouseEvent press{.col = 2, .row = 1, .kind = MouseKind::Press, .button = 0};
  const input::MouseEvent drag{.col = 3, .row = 1, .kind = MouseKind::Drag, .held = 0};
  const input::MouseEvent move{.col = 4, .row = 1, .kind = MouseKind::Move};
  // Without a tracking mode no report is made, whatever the event.
  EXPECT_FALSE(engine.mouse_report(press));
  feed("\x1b[?1000h\x1b[?1006h");
  // Events count cells from 0 and reports from 1, so column 2, row 1 is sent as 3;2.
  EXPECT_EQ(engine.mouse_report(press), "\x1b[<0;3;2M");
  // Mode 1000 reports presses but not drags; 1002 adds drags, and 1003 adds moves with no button
  // held.
  EXPECT_FALSE(engine.mouse_report(drag));
  feed("\x1b[?1002h");
  EXPECT_TRUE(engine.mouse_report(drag));
  EXPECT_FALSE(engine.mouse_report(move));
  feed("\x1b[?1003h");
  EXPECT_TRUE(engine.mouse_report(move));
  EXPECT_EQ(engine.paste_bytes("x"), "x");
  feed("\x1b[?2004h");
  EXPECT_EQ(engine.paste_bytes("x"), "\x1b[200~x\x1b[201~");
  // What the pasted text carries of the controls: tab and the line end.
  EXPECT_EQ(engine.paste_bytes("a\x03\x1b[201~\tb\n"), "\x1b[200~a[201~\tb\r\x1b[201~");
}

}  // namespace
}  // namespace vsl_term::ghostty
