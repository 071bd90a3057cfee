// Frames of the library engine: rows, header fields, the keeper palette's
// colour rules, grapheme clusters, synchronized updates and the answers the
// engine gives the program.
#include <cstdio>
#include <cstdlib>
#include <random>

#include "term/grid.h"

#include "colour_cases.h"
#include "ghostty_fixture.h"

namespace vsl_term::ghostty {
namespace {

using namespace std::chrono_literals;
using engine::EngineEvent;
// Stands in the tables below for a background the frame marks as default instead of giving an RGB
// value of its own.
constexpr std::uint32_t D = frame::kDefaultBackground;

TEST_F(GhosttyTest, FramesSendWholeChangedRows) {
  feed("hello\r\nworld");
  // The first frame is full: it carries all five rows, although text was written to just two of
  // them.
  auto f = frame();
  EXPECT_TRUE(f.full);
  EXPECT_EQ(f.cols, 20);
  EXPECT_EQ(f.rows, 5);
  EXPECT_EQ(f.row_records.size(), 5u);
  EXPECT_EQ(f.cursor_col, 5);
  EXPECT_EQ(f.cursor_row, 1);
  EXPECT_EQ(f.shape, frame::shape::kBlock);
  EXPECT_EQ(canvas.text(), "hello\nworld\n");
  EXPECT_EQ(canvas.text(), engine.screen_text());

  // Nothing was fed since the last frame, so this one is partial and has no row records, yet
  // snapshot still succeeds.
  auto quiet = frame();
  EXPECT_FALSE(quiet.full);
  EXPECT_TRUE(quiet.row_records.empty());

  // Cursor addresses count from 1 and row records from 0, so row 3 of the sequence is record 2.
  // One changed cell sends the entire row; the fixture's frame() checks that each record spans
  // column 0 to the last.
  feed("\x1b[3;10HX");
  auto one = frame();
  ASSERT_EQ(one.row_records.size(), 1u);
  EXPECT_EQ(one.row_records[0].row, 2);
  EXPECT_EQ(canvas.text(), engine.screen_text());

  // A forced frame sends every row again, although nothing changed since the partial frame before
  // it.
  EXPECT_EQ(frame(true).row_records.size(), 5u);
}

TEST_F(GhosttyTest, HeaderCarriesModesHistoryAndScrollOffset) {
  // Each sequence sets one field of the mode word. The keyboard flags are a number, not a single
  // bit: CSI > 5 u pushes the value 5, which must arrive shifted by kKeyboardShift. The comparison
  // is exact, so a stray bit fails it too.
  feed("\x1b[?1h\x1b[?2004h\x1b[?1004h\x1b[?1006h\x1b[?1007h\x1b[?66h\x1b[>5u\x1b[?1002h");
  auto f = frame();
  namespace m = frame::mode;
  EXPECT_EQ(f.modes, m::kAppCursor | m::kBracketedPaste | m::kFocusReports | m::kMouseSgr |
                         m::kAlternateScroll | m::kAppKeypad | m::kMouseDrag |
                         (5u << m::kKeyboardShift));
  feed("\x1b[?1049h");
  EXPECT_TRUE(frame().modes & m::kAltScreen);
  // Masking with all three mouse bits shows that the tracking modes exclude each other in the
  // header: after 1002 is reset and 1003 set, motion stands alone.
  feed("\x1b[?1049l\x1b[?1002l\x1b[?1003h");
  EXPECT_EQ(frame().modes & (m::kMouseClick | m::kMouseDrag | m::kMouseMotion), m::kMouseMotion);
  feed("\x1b[?1003l\x1b[?1000h");
  EXPECT_EQ(frame().modes & (m::kMouseClick | m::kMouseDrag | m::kMouseMotion), m::kMouseClick);

  // The cursor is on the top row here. Of the twelve line ends, four move it down to the last of
  // the five rows and the other eight each push a row into the history, hence 8.
  for (int i = 0; i < 12; ++i) feed("line\r\n");
  f = frame();
  EXPECT_EQ(f.history, 8u);
  EXPECT_EQ(f.offset, 0u);
  // Scrolling the view changes what every row shows, so the frame is full without new output. The
  // cursor is reported hidden while the view is off the bottom.
  engine.scroll(3);
  f = frame();
  EXPECT_TRUE(f.full);
  EXPECT_EQ(f.offset, 3u);
  EXPECT_EQ(f.shape, frame::shape::kHidden);
  // A request beyond the history stops at its oldest row, here 8, instead of failing.
  engine.scroll(1000);
  EXPECT_EQ(frame().offset, 8u);
  engine.scroll(engine::kScrollToBottom);
  EXPECT_EQ(frame().offset, 0u);

  feed("\x1b[?25l");
  EXPECT_EQ(frame().shape, frame::shape::kHidden);
  feed("\x1b[?25h\x1b[5 q");
  EXPECT_EQ(frame().shape, frame::shape::kBar);
  // CSI 0 q gives up the bar the program chose and returns to the default shape, which the next
  // call then makes an underline.
  feed("\x1b[0 q");
  engine.set_default_cursor(engine::kCursorUnderline);
  EXPECT_EQ(frame().shape, frame::shape::kUnderline);
}

// The sgr string is fed before a single "x"; fg, bg and flags are what the painted cell must hold
// once the palette's colour rules have been applied, not the raw colours asked for.
struct ColourCase {
  const char* name;
  const char* sgr;
  std::uint32_t fg, bg;
  std::uint16_t flags;
};

TEST_F(GhosttyTest, ColoursOnTheDarkPalette) {
  // Dim scales both examples to 55%: 255 becomes 140 (0x8C) and 60 becomes 33 (0x21). A background
  // of 41,41,41 collapses to the default, while 42,41,41 is kept as 0x2A2929. Inverse cells follow
  // other rules: black text turned into a bar stays 0x000000 instead of collapsing, and a pair as
  // close as 200,200,200 and 210,210,200 is replaced by the palette's background on its
  // foreground.
  const ColourCase cases[] = {
      {"default", "", 0xFFFFFF, D, 0},
      {"palette red", "\x1b[31m", 0xFD736D, D, 0},
      {"bold red takes bright red, brightened", "\x1b[1;31m", 0xFFC8C3, D, frame::cell::kBold},
      {"dim default stays readable", "\x1b[2m", 0x8C8C8C, D, frame::cell::kDim},
      {"dim explicit grey is only darkened", "\x1b[2;38;2;60;60;60m", 0x212121, D,
       frame::cell::kDim},
      {"near-black background", "\x1b[48;2;41;41;41m", 0xFFFFFF, D, 0},
      {"dark but not near-black", "\x1b[48;2;42;41;41m", 0xFFFFFF, 0x2A2929, 0},
      {"the palette's own background", "\x1b[48;2;27;27;27m", 0xFFFFFF, D, 0},
      {"inverse of defaults: background on foreground", "\x1b[7m", 0x1B1B1B, 0xFFFFFF, 0},
      {"inverse red over the default background", "\x1b[7;31m", 0x1B1B1B, 0xFD736D, 0},
      {"inverse of near-equal colours", "\x1b[7;38;2;200;200;200;48;2;210;210;200m", 0x1B1B1B,
       0xFFFFFF, 0},
      {"inverse black text on colour", "\x1b[7;38;2;0;0;0;48;2;0;0;200m", 0x0000C8, 0x000000, 0},
      {"underline, italic, strike, hidden", "\x1b[3;4;9;8m", 0xFFFFFF, D,
       frame::cell::kItalic | frame::cell::kUnderline | frame::cell::kStrike |
           frame::cell::kInvisible},
  };
  for (const ColourCase& c : cases) {
    // Homing and resetting first makes each case overwrite the same cell with a fresh pen, so no
    // attribute leaks in from the case before.
    feed("\x1b[H\x1b[0m");
    feed(c.sgr);
    feed("x\x1b[0m");
    // cell() forces a full frame, so the cell is repainted even if the engine sees no change in
    // its row.
    auto got = cell(0, 0);
    EXPECT_EQ(got.fg, c.fg) << c.name;
    EXPECT_EQ(got.bg, c.bg) << c.name;
    EXPECT_EQ(got.flags, c.flags) << c.name;
  }
}

TEST_F(GhosttyTest, ColourCasesOnTheKeeperPalette) {
  const auto p = palette::keeper::active().palette;
  // The expected colours are worked out from the active palette's foreground, background and
  // sixteen ANSI colours, so the shared cases need no RGB values tied to one palette.
  colour_cases::Colours colours{p.fg.packed(), p.bg.packed(), {}};
  for (std::size_t i = 0; i < 16; ++i) colours.ansi[i] = p.ansi16[i].packed();
  for (const auto& c : colour_cases::kCases) {
    feed("\x1b[H" + colour_cases::sgr_of(c) + "x\x1b[0m");
    auto got = cell(0, 0);
    EXPECT_EQ(got.fg, c.fg.on(colours)) << c.name << std::hex << " got " << got.fg;
    EXPECT_EQ(got.bg, c.bg.on(colours)) << c.name << std::hex << " got " << got.bg;
    EXPECT_EQ(got.flags, c.flags) << c.name;
  }
}

TEST_F(GhosttyTest, LightPaletteBlendsDimAndDarkensBold) {
  // The active palette is global to the process, so the fixture's destructor puts the initial one
  // back after each test.
  palette::keeper::Palette light = palette::keeper::initial();
  light.dark = false;
  light.bg = {0xFF, 0xFF, 0xFF};
  light.fg = {0x20, 0x20, 0x20};
  light.panel = {0xE0, 0xE0, 0xE0};
  ASSERT_TRUE(palette::keeper::set_active(light));
  frame();
  // Dim mixes 45% white into the colour, so black becomes 114 (0x72); bold scales 200,100,50 to
  // about 65%, giving 130,65,33. In the last case the bar would be 250,250,250, too near the white
  // background, so it becomes 0x202020; the text 40,40,40 is then too near the bar and becomes
  // white.
  const ColourCase cases[] = {
      {"default text", "", 0x202020, D, 0},
      {"dim black blends towards white", "\x1b[2;38;2;0;0;0m", 0x727272, D, frame::cell::kDim},
      {"bold darkens", "\x1b[1;38;2;200;100;50m", 0x824121, D, frame::cell::kBold},
      {"near-black backgrounds are kept", "\x1b[48;2;16;16;16m", 0x202020, 0x101010, 0},
      {"the palette's background is the default", "\x1b[48;2;255;255;255m", 0x202020, D, 0},
      {"inverse of defaults: a dark bar", "\x1b[7m", 0xFFFFFF, 0x202020, 0},
      {"inverse of the palette's background as text: the bar takes the foreground",
       "\x1b[7;38;2;255;255;255;48;2;0;0;200m", 0x0000C8, 0x202020, 0},
      {"and text too close to that bar takes the background",
       "\x1b[7;38;2;250;250;250;48;2;40;40;40m", 0xFFFFFF, 0x202020, 0},
  };
  for (const ColourCase& c : cases) {
    feed("\x1b[H\x1b[0m");
    feed(c.sgr);
    feed("x\x1b[0m");
    auto got = cell(0, 0);
    EXPECT_EQ(got.fg, c.fg) << c.name;
    EXPECT_EQ(got.bg, c.bg) << c.name;
    EXPECT_EQ(got.flags, c.flags) << c.name;
  }
}

TEST_F(GhosttyTest, NewPaletteForcesAFullFrame) {
  feed("\x1b[31mred\x1b[0mX");
  frame();
  // An empty frame first shows that no row is pending, so the full frame further down can come
  // from nothing but the palette change.
  EXPECT_TRUE(frame().row_records.empty());
  palette::keeper::Palette p = palette::keeper::initial();
  p.ansi16[1] = {1, 2, 3};
  p.fg = {0xAA, 0xBB, 0xCC};
  // Switching the palette touches no cell and is not announced to the engine, which has to notice
  // it when the next snapshot is taken.
  ASSERT_TRUE(palette::keeper::set_active(p));
  auto f = frame();
  EXPECT_TRUE(f.full);
  EXPECT_EQ(canvas.at(0, 0).fg, 0x010203u);
  EXPECT_EQ(canvas.at(3, 0).fg, 0xAABBCCu);
  // The program's own colours win over the palette's.
  feed("\x1b]10;rgb:11/22/33\x1b\\\x1b[0m\x1b[2;1Hx");
  // The cell was written with the default pen, so it takes the colour set through OSC 10 and not
  // the palette's 0xAABBCC.
  EXPECT_EQ(cell(0, 1).fg, 0x112233u);
  // A background the program chose is the frame's default background.
  feed("\x1b]11;rgb:00/00/80\x1b\\");
  EXPECT_EQ(cell(0, 1).bg, 0x000080u);
}

TEST_F(GhosttyTest, GraphemeClustersFollowTheRows) {
  // One base letter and 80 accents make 81 code points in a single cell, more than a cluster
  // record carries.
  std::string many = "e";
  for (int i = 0; i < 80; ++i) many += "\xcc\x81";  // combining acute accents
  feed(many);
  feed("\r\n\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 ok");  // man ZWJ woman
  auto f = frame();
  ASSERT_EQ(f.clusters.size(), 2u);
  EXPECT_EQ(f.clusters[0].row, 0);
  EXPECT_EQ(f.clusters[0].col, 0);
  EXPECT_EQ(f.clusters[0].width, 1);
  // The cluster is cut to 64 code points: the base letter and the first 63 accents.
  EXPECT_EQ(f.clusters[0].code.size(), 64u);
  EXPECT_EQ(f.clusters[0].code[0], U'e');
  EXPECT_EQ(f.clusters[0].code[1], 0x301u);
  EXPECT_EQ(f.clusters[1].row, 1);
  EXPECT_EQ(f.clusters[1].width, 2);
  EXPECT_EQ(f.clusters[1].code, (std::vector<std::uint32_t>{0x1F468, 0x200D, 0x1F469}));
  // The canvas cell holds just the first code point of the cluster, and the second column of the
  // wide character holds 0. That is why the row text below shows the man alone before " ok".
  EXPECT_EQ(canvas.at(0, 1).code, 0x1F468u);
  EXPECT_EQ(canvas.at(1, 1).code, 0u);
  EXPECT_EQ(canvas.row_text(1), "\xf0\x9f\x91\xa8 ok");
  // A frame without cluster cells among its rows has none.
  feed("\x1b[4;1Hz");
  EXPECT_TRUE(frame().clusters.empty());
}

TEST(GhosttyClusterSwitch, EnvironmentTurnsClusteringOff) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string reply;
  };
  // The replies answer a mode query for 2027, where 1 means set and 2 means reset. Clustering is
  // on when the variable is unset, and "0" turns it off.
  const Case cases[] = {
      {nullptr, "\x1b[?2027;1$y"},
      {"1", "\x1b[?2027;1$y"},
      {"", "\x1b[?2027;1$y"},
      {"0", "\x1b[?2027;2$y"},
  };
  for (const Case& c : cases) {
    if (c.value)
      setenv("VSL_GRAPHEME_CLUSTER", c.value, 1);
    else
      unsetenv("VSL_GRAPHEME_CLUSTER");
    // The engine is built after the variable is set, so no case depends on a running engine
    // picking up a later change.
    Ghostty g(10, 2, 0);
    std::vector<EngineEvent> events;
    g.feed("\x1b[?2027$p", events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, c.reply) << (c.value ? c.value : "unset");
  }
  // The environment belongs to the whole process, so the variable is removed to keep the last case
  // from reaching later tests.
  unsetenv("VSL_GRAPHEME_CLUSTER");
}

TEST_F(GhosttyTest, SynchronizedUpdateHoldsTheScreenOfJustBefore) {
  feed("before");
  frame();
  // The begin sequence sits in the middle of one feed. The engine must keep the screen as of that
  // byte, with "kept" but without "held" or the cursor key mode, and not the screen at the start
  // or end of the feed.
  feed("\x1b[2;1Hkept\x1b[?2026h\x1b[3;1Hheld\x1b[?1h");
  ASSERT_TRUE(engine.sync_deadline());
  // The clock is manual and has not moved since the feed, so the deadline can be compared exactly.
  EXPECT_EQ(*engine.sync_deadline(), clock.monotonic() + 150ms);
  clock.advance(50ms);
  feed("more");
  // Only 50 of the 150 ms have passed. frame_made also checks that a refused snapshot leaves the
  // output buffer empty.
  EXPECT_FALSE(frame_made());
  // A forced frame shows the screen as it was before the begin sequence,
  // with the modes of then.
  auto forced = frame(true);
  EXPECT_EQ(canvas.text(), "before\nkept\n");
  EXPECT_EQ(forced.modes & frame::mode::kAppCursor, 0u);
  // Forcing a frame does not end the update; ordinary frames are still refused.
  EXPECT_FALSE(frame_made());

  feed("\x1b[?2026l");
  EXPECT_FALSE(engine.sync_deadline());
  auto f = frame();
  // "more" was fed in a later call but follows "held" on its row: output goes on being applied
  // during the hold and just its display waits.
  EXPECT_EQ(canvas.text(), "before\nkept\nheldmore\n");
  EXPECT_TRUE(f.modes & frame::mode::kAppCursor);
}

TEST_F(GhosttyTest, UpdateEndsAtStopSyncOrResize) {
  // A frame has to be made before the update begins, because the very first one is produced even
  // while an update is open.
  frame();
  feed("\x1b[?2026hone");
  EXPECT_FALSE(frame_made());
  std::vector<EngineEvent> events;
  // The update ends here without the program's end sequence, and the full frame after it shows
  // what was written meanwhile.
  engine.stop_sync(events);
  EXPECT_FALSE(engine.sync_deadline());
  auto f = frame();
  EXPECT_TRUE(f.full);
  EXPECT_EQ(canvas.text(), "one\n");

  feed("\x1b[?2026htwo");
  EXPECT_TRUE(engine.sync_deadline());
  // A resize ends the update as well, so the next frame has the new size and the held text.
  engine.resize(30, 6);
  EXPECT_FALSE(engine.sync_deadline());
  f = frame();
  EXPECT_EQ(f.cols, 30);
  EXPECT_EQ(f.rows, 6);
  EXPECT_EQ(canvas.text(), "onetwo\n");
  // Later output is shown as it comes.
  feed("!");
  frame();
  EXPECT_EQ(canvas.text(), "onetwo!\n");
}

TEST_F(GhosttyTest, UpdateBegunAcrossTwoReadsBeforeAnyFrame) {
  // The begin sequence is cut in the middle of its number, so the parser has to carry its state
  // from one feed to the next.
  feed("\x1b[?20");
  feed("26hhidden");
  ASSERT_TRUE(engine.sync_deadline());
  auto f = frame();  // the first frame is always made
  EXPECT_TRUE(f.full);
  EXPECT_FALSE(frame_made());
  EXPECT_EQ(f.cols, 20);
  EXPECT_EQ(f.rows, 5);
  // The first frame shows the screen from before the update, so "hidden" is absent; a blank canvas
  // reads as a single newline.
  EXPECT_EQ(canvas.text(), "\n");
}

TEST_F(GhosttyTest, AnswersThePrograms) {
  struct Case {
    const char* name;
    const char* output;
    std::vector<EngineEvent> events;
  };
  // All cases run in order on one engine. None of the earlier outputs moves the cursor, so the
  // position report says 1;1. The pixel size 80 by 160 is 5 rows of 16 and 20 columns of 8. The
  // colour query repeats each 8-bit channel to fill 16 bits, so FF becomes ffff.
  const Case cases[] = {
      {"primary device attributes", "\x1b[c", {EngineEvent::reply("\x1b[?62;22c")}},
      {"secondary device attributes", "\x1b[>c", {EngineEvent::reply("\x1b[>1;10;0c")}},
      {"answers of one feed join", "\x1b[c\x1b[6n",
       {EngineEvent::reply("\x1b[?62;22c\x1b[1;1R")}},
      {"text area in pixels", "\x1b[14t", {EngineEvent::reply("\x1b[4;80;160t")}},
      {"bell", "\a", {EngineEvent::bell()}},
      {"title", "\x1b]2;caf\xc3\xa9\a", {EngineEvent::title("caf\xc3\xa9")}},
      {"clipboard write", "\x1b]52;c;aGVsbG8=\a", {EngineEvent::clipboard("hello")}},
      {"clipboard read without a reader", "\x1b]52;c;?\a", {}},
      {"colour query", "\x1b]10;?\x1b\\", {EngineEvent::reply("\x1b]10;rgb:ffff/ffff/ffff\x1b\\")}},
  };
  for (const Case& c : cases) EXPECT_EQ(feed(c.output), c.events) << c.name;
}

TEST(GhosttyClipboard, ReadsAreAnsweredThroughTheReader) {
  int asked = 0;
  // The reader is set for the whole process, not for one engine, and holds a reference to the
  // local counter, so it must be removed before this test returns. It supplies text on the first
  // call and nothing on the second.
  set_clipboard_reader([&asked]() -> std::optional<std::string> {
    ++asked;
    return asked == 1 ? std::optional<std::string>("hi") : std::nullopt;
  });
  Ghostty g(10, 2, 0);
  std::vector<EngineEvent> events;
  g.feed("\x1b]52;c;?\x1b\\", events);
  // The reply carries "hi" in base64 and is an event for the program, just like the answers to
  // other queries.
  EXPECT_EQ(events, std::vector<EngineEvent>{EngineEvent::reply("\x1b]52;c;aGk=\x1b\\")});
  events.clear();
  g.feed("\x1b]52;c;?\x1b\\", events);  // the viewers had nothing
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(asked, 2);

  set_clipboard_reader(nullptr);
  g.feed("\x1b]52;c;?\x1b\\", events);  // removed since: answered with nothing
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(asked, 2);
}

TEST_F(GhosttyTest, GrowingAtTheBottomKeepsTheText) {
  // Eight line ends on five rows leave l0 to l3 in the history, l4 to l7 on the screen and the
  // cursor on an empty last row.
  for (int i = 0; i < 8; ++i) feed("l" + std::to_string(i) + "\r\n");
  // With this on, the two new rows are added below, so l4 stays on top.
  engine.set_grow_at_bottom(true);
  engine.resize(20, 7);
  frame();
  EXPECT_EQ(canvas.row_text(0), "l4");
  // With it off, the two rows gained from 7 to 9 are filled from the history, so l2 and l3 come
  // back above l4.
  engine.set_grow_at_bottom(false);
  engine.resize(20, 9);
  frame();
  EXPECT_EQ(canvas.row_text(0), "l2");
  // A size of zero is raised to the smallest the engine accepts, two columns by one row.
  engine.resize(0, 0);
  EXPECT_EQ(engine.size(), (engine::Size{2, 1}));
}

}  // namespace
}  // namespace vsl_term::ghostty

namespace vsl_term::ghostty {
namespace {

// Real program output, cut into random pieces, through both engines: the
// library engine's partial frames always paint what it holds, and it holds
// the same text as the desktop engine.
TEST(GhosttyRealOutput, SameScreensAsTheDesktopEngine) {
  // The listings depend on the machine, so no fixed text is expected and the two engines are
  // compared with each other. The printf commands make sure that bold, inverse, wide characters
  // and a synchronized update occur.
  const char* commands[] = {
      "ls --color=always -l /usr/bin | head -60",
      "seq 1 500",
      "printf '\\033[1;31mred\\033[0m \\033[7minverse\\033[0m \\344\\270\\255\\346\\226\\207 "
      "wide\\n'",
      "TERM=xterm-256color top -b -n 1 | head -30",
      "printf 'abc\\033[?2026h\\033[2J\\033[Hredrawn\\033[?2026l\\n'",
  };
  base::ManualClock clock;
  // The fixed seed gives the same sequence of piece lengths on each run.
  std::mt19937 rng(7);
  for (const char* command : commands) {
    FILE* p = popen(command, "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    pclose(p);
    ASSERT_FALSE(output.empty()) << command;
    // The pseudo-terminal's line discipline would turn LF into CR LF.
    std::string crlf;
    for (char c : output) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }

    Ghostty lib(80, 24, 1000, clock);
    engine::Grid desktop(80, 24, 1000, clock);
    frame_reader::Canvas painted;
    std::vector<engine::EngineEvent> events;
    frame::Bytes out;
    std::uint32_t n = 0;
    for (std::size_t at = 0; at < crlf.size();) {
      // Pieces are 1 to 700 bytes long and may end inside an escape sequence or a UTF-8 character;
      // substr shortens the last one.
      std::size_t piece = 1 + rng() % 700;
      lib.feed(std::string_view(crlf).substr(at, piece), events);
      desktop.feed(std::string_view(crlf).substr(at, piece), events);
      at += piece;
      // An ordinary snapshot may be refused while an update is open, which would fail the
      // assertion below, so painting resumes with a later piece.
      if (lib.sync_deadline()) continue;
      ASSERT_TRUE(lib.snapshot(out, ++n, false));
      auto f = frame_reader::read(out);
      ASSERT_TRUE(f) << command << ": " << f.error();
      painted.apply(*f);
      // The canvas is never reset, so a changed row missing from any partial frame shows up here.
      // Stopping at the first difference gives the byte count where it arose.
      ASSERT_EQ(painted.text(), lib.screen_text()) << command << " after " << at << " bytes";
    }
    EXPECT_EQ(lib.screen_text(), desktop.screen_text()) << command;
    // Asking for 2000 rows exceeds the limit of 1000 given to both engines, so all the history
    // they kept is compared.
    EXPECT_EQ(lib.history_tail(2000), desktop.history_tail(2000)) << command;
  }
}

}  // namespace
}  // namespace vsl_term::ghostty
