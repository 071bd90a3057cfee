// Frames of the desktop engine: rows and spans sent, header fields, colours,
// the scrolled view and synchronized output, and real program output.
#include <cstdio>
#include <random>

#include "colour_cases.h"
#include "grid_fixture.h"

namespace vsl_term::engine {
namespace {

using namespace std::chrono_literals;
// Short name for the colour tables below, where most backgrounds are the default marker rather
// than a real colour.
constexpr std::uint32_t D = frame::kDefaultBackground;

// The fixture asks for full=false here, yet the first snapshot has to be full because the reader
// holds nothing yet. Once a frame has been taken, its changes count as sent, so the next snapshot
// carries no rows unless the caller asks for a full one.
TEST_F(GridTest, FirstFrameIsFullAndQuietFramesAreOnlyHeaders) {
  feed("hello\r\nworld");
  auto f = frame();
  EXPECT_TRUE(f.full);
  EXPECT_EQ(f.cols, 20);
  EXPECT_EQ(f.rows, 5);
  EXPECT_EQ(f.row_records.size(), 5u);
  EXPECT_EQ(f.cursor_col, 5);
  EXPECT_EQ(f.cursor_row, 1);
  EXPECT_EQ(f.shape, frame::shape::kBlock);
  EXPECT_EQ(canvas.text(), "hello\nworld\n");
  EXPECT_EQ(canvas.text(), grid.screen_text());

  auto quiet = frame();
  EXPECT_FALSE(quiet.full);
  EXPECT_TRUE(quiet.row_records.empty());

  auto asked = frame(true);
  EXPECT_TRUE(asked.full);
  EXPECT_EQ(asked.row_records.size(), 5u);
}

// Column x1 is exclusive. The span starts one column left of the written cells and runs two past
// them, cut at the edges: X in column 9 gives [8, 12), "abc" in columns 4 to 6 gives [3, 9), and X
// in column 19 gives [18, 20).
TEST_F(GridTest, ChangedCellsAreSentWithTheirNeighbours) {
  // Takes the full first frame out of the way, so that each case below gets a partial one.
  frame();
  struct Case {
    const char* name;
    const char* output;
    std::uint16_t row, x0, x1;
  };
  const Case cases[] = {
      {"one cell in the middle", "\x1b[3;10HX", 2, 8, 12},
      {"first column: nothing to its left", "\x1b[1;1HX", 0, 0, 3},
      {"last column: nothing past the edge", "\x1b[2;20HX", 1, 18, 20},
      {"a word", "\x1b[4;5Habc", 3, 3, 9},
  };
  for (const Case& c : cases) {
    feed(c.output);
    auto f = frame();
    // The cursor jumps to another row in each case, but the row it left is not sent: moving away
    // changes no cell.
    ASSERT_EQ(f.row_records.size(), 1u) << c.name;
    EXPECT_FALSE(f.full) << c.name;
    EXPECT_EQ(f.row_records[0].row, c.row) << c.name;
    EXPECT_EQ(f.row_records[0].x0, c.x0) << c.name;
    EXPECT_EQ(f.row_records[0].x1, c.x1) << c.name;
  }
  EXPECT_EQ(canvas.text(), grid.screen_text());

  feed("\x1b[2J");  // everything changed: a full frame
  auto cleared = frame();
  EXPECT_TRUE(cleared.full);
  EXPECT_EQ(cleared.row_records.size(), 5u);
  EXPECT_EQ(canvas.text(), "\n");
}

// The comparison is for equality, so each sequence must set its own bit and nothing else. Modes 9
// and 1000 share the click bit. The keyboard flags start at 0x0400, where pushing flag 1 lands,
// and pushing 31, all five flags, fills the mask.
TEST_F(GridTest, ModeBits) {
  struct Case {
    const char* set;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"\x1b[?1h", frame::mode::kAppCursor},     {"\x1b[?2004h", frame::mode::kBracketedPaste},
      {"\x1b[?1049h", frame::mode::kAltScreen},  {"\x1b[?1004h", frame::mode::kFocusReports},
      {"\x1b[?1000h", frame::mode::kMouseClick}, {"\x1b[?9h", frame::mode::kMouseClick},
      {"\x1b[?1002h", frame::mode::kMouseDrag},  {"\x1b[?1003h", frame::mode::kMouseMotion},
      {"\x1b[?1006h", frame::mode::kMouseSgr},   {"\x1b[?1007h", frame::mode::kAlternateScroll},
      {"\x1b=", frame::mode::kAppKeypad},        {"\x1b[>1u", 0x0400},
      {"\x1b[>31u", frame::mode::kKeyboardMask},
  };
  for (const Case& c : cases) {
    // A new Grid per case, since modes stay set and would add up on a shared one.
    Grid fresh(10, 3, 0, clock);
    std::vector<EngineEvent> events;
    fresh.feed(c.set, events);
    frame::Bytes out;
    fresh.snapshot(out, 1, false);
    auto f = frame_reader::read(out);
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(f->modes, c.bits) << c.set + 1;
  }
}

// The shape chosen by the program wins over the default, and code 0 from the program returns to
// the default. A default code that is not known, such as 9, gives a block. A hidden cursor is sent
// as a shape of its own.
TEST_F(GridTest, CursorShape) {
  struct Case {
    const char* output;
    std::uint8_t default_code;
    std::uint8_t shape;
  };
  const Case cases[] = {
      {"", 0, frame::shape::kBlock},
      {"", kCursorBar, frame::shape::kBar},
      {"", kCursorUnderline, frame::shape::kUnderline},
      {"", 9, frame::shape::kBlock},
      {"\x1b[4 q", 0, frame::shape::kUnderline},
      {"\x1b[5 q", kCursorUnderline, frame::shape::kBar},
      {"\x1b[2 q", kCursorBar, frame::shape::kBlock},
      {"\x1b[5 q\x1b[0 q", kCursorBar, frame::shape::kBar},
      {"\x1b[?25l", 0, frame::shape::kHidden},
  };
  for (const Case& c : cases) {
    Grid fresh(10, 3, 0, clock);
    if (c.default_code) fresh.set_default_cursor(c.default_code);
    std::vector<EngineEvent> events;
    fresh.feed(c.output, events);
    frame::Bytes out;
    fresh.snapshot(out, 1, false);
    // Reads the shape straight from byte 10 of the frame header. The message skips the escape byte
    // of the output so that it prints cleanly.
    EXPECT_EQ(out[10], c.shape) << (c.output[0] ? c.output + 1 : "default") << " "
                                << int(c.default_code);
  }
}

TEST_F(GridTest, CellColoursThroughTheCore) {
  // One letter per column, a to i. Attributes last until the next reset: b is still red when bold
  // is added, and h keeps the underline of g, which is why its flags hold both bits.
  feed(
      "\x1b[31ma\x1b[1mb\x1b[0m\x1b[2mc\x1b[0m\x1b[7md\x1b[0m"
      "\x1b[48;2;41;41;41me\x1b[48;2;42;41;41mf\x1b[0m\x1b[4mg\x1b[9mh\x1b[0m\x1b[3;8mi");
  auto f = frame();
  struct Case {
    std::uint16_t col;
    std::uint32_t fg, bg;
    std::uint16_t flags;
  };
  const Case cases[] = {
      {0, 0xc07070, D, 0},                   // red from the palette
      {1, 0xe5b2b2, D, frame::cell::kBold},  // bold: bright red, brightened
      {2, 0x7f7e7c, D, frame::cell::kDim},   // dim default foreground
      {3, 0x0c0c10, 0xe8e6e3, 0},            // inverse defaults: background on foreground
      {4, 0xe8e6e3, D, 0},                   // (41,41,41) is the default marker
      {5, 0xe8e6e3, 0x2a2929, 0},            // (42,41,41) stays
      {6, 0xe8e6e3, D, frame::cell::kUnderline},
      {7, 0xe8e6e3, D, frame::cell::kUnderline | frame::cell::kStrike},
      {8, 0xe8e6e3, D, frame::cell::kItalic | frame::cell::kInvisible},
  };
  for (const Case& c : cases) {
    auto cell = canvas.at(c.col, 0);
    EXPECT_EQ(cell.fg, c.fg) << c.col << std::hex << " fg " << cell.fg;
    EXPECT_EQ(cell.bg, c.bg) << c.col << std::hex << " bg " << cell.bg;
    EXPECT_EQ(cell.flags, c.flags) << c.col;
  }
  EXPECT_EQ(canvas.at(8, 0).code, 'i');  // hidden text still travels; the page does not draw it
  (void)f;
}

// The expected colours are worked out from the active palette, not written as constants, so the
// shared cases hold for whichever theme is active.
TEST_F(GridTest, ColourCasesOnTheThemePalette) {
  const auto p = palette::active();
  const colour_cases::Colours colours{p.theme->foreground(), p.theme->background(), p.ansi};
  for (const auto& c : colour_cases::kCases) {
    // Each case overwrites the same top left cell, and the reset after the x keeps its attributes
    // out of the next case.
    feed("\x1b[H" + colour_cases::sgr_of(c) + "x\x1b[0m");
    frame(true);
    auto got = canvas.at(0, 0);
    EXPECT_EQ(got.fg, c.fg.on(colours)) << c.name << std::hex << " got " << got.fg;
    EXPECT_EQ(got.bg, c.bg.on(colours)) << c.name << std::hex << " got " << got.bg;
    EXPECT_EQ(got.flags, c.flags) << c.name;
  }
}

TEST_F(GridTest, ProgramColourSlotsWin) {
  // Sets palette slot 1 and the default foreground, then prints one letter in each and one dimmed.
  // The two settings end differently, one with ESC backslash and one with BEL, and both endings
  // must be accepted.
  feed("\x1b]4;1;rgb:12/34/56\x1b\\\x1b]10;rgb:30/30/30\x07\x1b[31mr\x1b[0md\x1b[2mm");
  frame();
  EXPECT_EQ(canvas.at(0, 0).fg, 0x123456u);
  EXPECT_EQ(canvas.at(1, 0).fg, 0x303030u);
  EXPECT_EQ(canvas.at(2, 0).fg, 0x8c8c8cu);  // dim default text on a dark foreground stays readable
}

TEST_F(GridTest, PaletteChangeRepaintsEverything) {
  feed("\x1b[31mx");
  frame();
  // An empty frame first, so that the full one below can come from nothing but the palette.
  EXPECT_TRUE(frame().row_records.empty());
  const auto& nord = palette::theme("nord");
  palette::set_active(palette::Palette{&nord, nord.ansi(), 2});
  feed("");  // output fed in between must not hide the change
  auto f = frame();
  // The active palette is shared beyond this Grid, so it is put back right after the frame, before
  // the checks and before another test can paint with it.
  palette::set_active(std::nullopt);
  EXPECT_TRUE(f.full);
  EXPECT_EQ(canvas.at(0, 0).fg, 0xbf616au);
  EXPECT_TRUE(frame().full);  // and back
  EXPECT_EQ(canvas.at(0, 0).fg, 0xc07070u);
}

TEST_F(GridTest, ScrolledView) {
  for (int i = 0; i < 30; ++i) feed(std::to_string(i) + "\r\n");
  auto live = frame();
  EXPECT_EQ(live.offset, 0u);
  EXPECT_EQ(live.history, 26u);

  grid.scroll(3);
  auto back = frame();
  EXPECT_TRUE(back.full);
  EXPECT_EQ(back.offset, 3u);
  EXPECT_EQ(back.shape, frame::shape::kHidden);
  EXPECT_EQ(canvas.row_text(0), "23");
  EXPECT_EQ(grid.screen_text(), "26\n27\n28\n29\n");  // the screen, not the view

  EXPECT_TRUE(frame().row_records.empty());  // not moved: nothing to send
  // Stops at the oldest line, offset 26, instead of running past the history.
  grid.scroll(1000);
  EXPECT_EQ(frame().offset, 26u);
  EXPECT_EQ(canvas.row_text(0), "0");
  grid.scroll(-1);
  EXPECT_EQ(frame().offset, 25u);
  grid.scroll(kScrollToBottom);
  auto bottom = frame();
  EXPECT_EQ(bottom.offset, 0u);
  EXPECT_EQ(bottom.shape, frame::shape::kBlock);
  EXPECT_EQ(canvas.text(), grid.screen_text());
}

// Whatever the partial frames painted is what a full frame paints.
void expect_same_as_full(Grid& grid, const frame_reader::Canvas& painted) {
  frame::Bytes out;
  // This snapshot uses up the pending changes like any other, so call the helper after the partial
  // frame was painted; otherwise those changes would never reach the canvas under test.
  ASSERT_TRUE(grid.snapshot(out, 99, true));
  frame_reader::Canvas fresh;
  fresh.apply(*frame_reader::read(out));
  for (std::uint16_t r = 0; r < fresh.rows(); ++r)
    EXPECT_EQ(painted.row_text(r), fresh.row_text(r)) << r;
}

TEST_F(GridTest, OutputWhileScrolledBackKeepsTheCanvasRight) {
  for (int i = 0; i < 10; ++i) feed(std::to_string(i) + "\r\n");
  grid.scroll(2);
  frame();
  feed("x");
  frame();
  expect_same_as_full(grid, canvas);
  feed("\r\nnew 1\r\nnew 2\r\n");
  frame();
  expect_same_as_full(grid, canvas);
  grid.scroll(kScrollToBottom);
  frame();
  EXPECT_EQ(canvas.text(), grid.screen_text());
}

TEST_F(GridTest, SynchronizedOutputIsHeldUntilItsDeadline) {
  feed("before");
  frame();
  EXPECT_FALSE(grid.sync_deadline());

  auto start = clock.monotonic();
  // The frame taken during the hold still shows the old text. Once released, the carriage return
  // makes "during" cover "before", letter for letter, and " more" follows it.
  feed("\x1b[?2026h\rduring");
  EXPECT_EQ(grid.sync_deadline(), start + 150ms);
  frame();
  EXPECT_EQ(canvas.row_text(0), "before");

  clock.advance(100ms);
  EXPECT_TRUE(feed("\x1b[?2026h more\a").empty());  // each begin restarts the deadline
  EXPECT_EQ(grid.sync_deadline(), start + 250ms);

  std::vector<EngineEvent> events;
  // The clock stands at 100 ms, before the deadline of 250 ms: stop_sync releases the held output
  // whatever the time, and hands over the events that feed kept back.
  grid.stop_sync(events);
  EXPECT_EQ(events, std::vector<EngineEvent>{EngineEvent::bell()});  // raised by the held output
  EXPECT_FALSE(grid.sync_deadline());
  frame();
  EXPECT_EQ(canvas.row_text(0), "during more");
}

TEST_F(GridTest, SynchronizedOutputEndsByItself) {
  feed("\x1b[?2026hheld\x1b[?2026l");
  EXPECT_FALSE(grid.sync_deadline());
  frame();
  EXPECT_EQ(canvas.row_text(0), "held");
}

TEST_F(GridTest, SynchronizedOutputIsBounded) {
  feed("\x1b[?2026h");
  ASSERT_TRUE(grid.sync_deadline());
  // More than the limit in one piece. The hold must end without stop_sync and without the clock
  // moving, and the held text must be applied rather than dropped.
  std::string flood(Grid::kSyncLimit + 16, 'z');
  feed(flood);
  EXPECT_FALSE(grid.sync_deadline());
  frame();
  // Checks a row above the last one, as the flood need not fill the bottom row.
  EXPECT_EQ(canvas.row_text(3), std::string(20, 'z'));
  EXPECT_EQ(canvas.text(), grid.screen_text());
}

// The smallest size is 2 columns by 1 row, and both resize and the constructor raise smaller
// requests to it.
TEST_F(GridTest, ResizeClampsAndSendsAFullFrame) {
  frame();
  grid.resize(0, 0);
  EXPECT_EQ(grid.size(), (Size{2, 1}));
  auto f = frame();
  EXPECT_TRUE(f.full);
  EXPECT_EQ(f.cols, 2);
  EXPECT_EQ(f.rows, 1);
  grid.resize(2, 1);
  EXPECT_TRUE(frame().row_records.empty());  // unchanged size: nothing happens

  Grid tiny(1, 0, 10, clock);
  EXPECT_EQ(tiny.size(), (Size{2, 1}));
}

TEST_F(GridTest, GrowingRowsAtTheBottom) {
  // Each line starts with a line break, so the first row stays blank: nine lines in all, with
  // "line3" to "line7" on the screen and four in the history. Growing by three rows pulls back
  // "line0" to "line2".
  for (int i = 0; i < 8; ++i) feed("\r\nline" + std::to_string(i));
  const std::string before = grid.screen_text();

  Grid pulls(20, 5, 100, clock);
  std::vector<EngineEvent> events;
  for (int i = 0; i < 8; ++i) pulls.feed("\r\nline" + std::to_string(i), events);
  pulls.resize(20, 8);
  EXPECT_EQ(pulls.screen_text().substr(0, 6), "line0\n");  // history came back into view

  grid.set_grow_at_bottom(true);
  grid.resize(20, 8);
  EXPECT_EQ(grid.screen_text(), before);  // same text on the same rows, blank rows below
  EXPECT_EQ(grid.cursor(), (CellPos{5, 4}));
}

// Real program output, cut into random pieces: the canvas painted from the
// partial frames always shows what the engine holds.
TEST_F(GridTest, RealProgramOutputPaintsTheScreen) {
  // The backslashes are doubled so that the shell's printf decodes the octal codes, which give
  // escape sequences and two wide characters in UTF-8.
  const char* commands[] = {
      "ls --color=always -l /usr/bin | head -60",
      "seq 1 500",
      "printf '\\033[1;31mred\\033[0m \\033[7minverse\\033[0m \\344\\270\\255\\346\\226\\207 "
      "wide\\n'",
      "TERM=xterm-256color top -b -n 1 | head -30",
  };
  // A fixed seed, so the same output is cut at the same places on each run.
  std::mt19937 rng(7);
  for (const char* command : commands) {
    FILE* p = popen(command, "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    pclose(p);
    // popen succeeds even when the shell cannot find the program, so empty output is what shows
    // that nothing was tested.
    ASSERT_FALSE(output.empty()) << command;
    // The pseudo-terminal's line discipline would turn LF into CR LF.
    std::string crlf;
    for (char c : output) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }

    Grid big(80, 24, 1000, clock);
    frame_reader::Canvas painted;
    std::vector<EngineEvent> events;
    frame::Bytes out;
    std::uint32_t n = 0;
    for (std::size_t at = 0; at < crlf.size();) {
      // Pieces of 1 to 700 bytes can end inside an escape sequence or a UTF-8 character, so the
      // engine has to carry its parsing state from one feed to the next.
      std::size_t piece = 1 + rng() % 700;
      big.feed(std::string_view(crlf).substr(at, piece), events);
      at += piece;
      ASSERT_TRUE(big.snapshot(out, ++n, false));
      auto f = frame_reader::read(out);
      ASSERT_TRUE(f) << command << ": " << f.error();
      // The canvas is kept over all pieces of a command, so a cell missed by one partial frame
      // stays wrong and shows up in the comparison.
      painted.apply(*f);
      ASSERT_EQ(painted.text(), big.screen_text()) << command << " after " << at << " bytes";
    }
  }
}

// The desktop frame carries one code point per cell: the first of a cluster,
// 0 for the second half of a wide character, and no cluster records.
TEST_F(GridTest, ClustersTravelAsTheirFirstCodePoint) {
  // Mode 2027 turns clustering on; its final h is followed by the letter e with a combining
  // accent. The joined man and woman take columns 2 and 3 as one wide cell, and the next wide
  // character takes 5 and 6.
  feed("\x1b[?2027he\xcc\x81 \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 \xe4\xb8\xad!");
  auto f = frame();
  EXPECT_TRUE(f.clusters.empty());
  EXPECT_EQ(canvas.at(0, 0).code, U'e');
  EXPECT_EQ(canvas.at(2, 0).code, 0x1F468u);
  EXPECT_EQ(canvas.at(3, 0).code, 0u);
  EXPECT_EQ(canvas.at(5, 0).code, 0x4E2Du);
  EXPECT_EQ(canvas.at(6, 0).code, 0u);
  EXPECT_EQ(canvas.at(7, 0).code, U'!');
  // The engine itself keeps the whole clusters; they are shortened in the frame alone.
  EXPECT_EQ(grid.screen_text(),
            "e\xcc\x81 \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 \xe4\xb8\xad!\n");
}

}  // namespace
}  // namespace vsl_term::engine
