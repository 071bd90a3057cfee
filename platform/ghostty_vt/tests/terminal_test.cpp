/*
 * Drives the kit as a program would, by writing escape sequences into a Terminal, and checks what
 * comes out through callbacks, cell references, selections, RenderState and MouseEncoder. Recorder
 * collects the callback traffic for the terminal tests. The screens are a few cells in size, so
 * that wraps and scrolling happen after little output and the expected positions can be counted by
 * hand. The last test checks the width and cluster functions without a terminal.
 */
#include "platform/ghostty_vt/terminal.h"

#include <gtest/gtest.h>

#include "platform/ghostty_vt/mouse.h"
#include "platform/ghostty_vt/render_state.h"
#include "platform/ghostty_vt/unicode.h"

namespace ghostty_vt {
namespace {

// The callbacks capture this object's address, so it has to stay where it is while a Terminal
// using them is fed.
struct Recorder {
  std::string written;
  int bells = 0, titles = 0;
  std::vector<bool> sync;
  std::vector<std::string> clipboard;
  std::vector<std::string> read_types;

  Callbacks callbacks() {
    Callbacks cb;
    cb.write_back = [this](std::string_view b) { written += b; };
    cb.bell = [this] { ++bells; };
    cb.title_changed = [this] { ++titles; };
    cb.clipboard_write = [this](std::span<const ClipboardItem> items) {
      // Type and text are joined by "=", which is why the expected entry below has two equals
      // signs.
      for (auto& i : items) clipboard.push_back(i.mime + "=" + i.data);
    };
    cb.synchronized_update = [this](bool on) { sync.push_back(on); };
    return cb;
  }
};

Point at(Coord c, std::uint16_t col, std::uint32_t row) {
  return Point{c, col, row};
}

TEST(GhosttyVtTerminal, CallbacksAnswerTheProgram) {
  Terminal t(20, 4, 100);
  Recorder r;
  Callbacks cb = r.callbacks();
  cb.device_attributes = [] {
    // In order: conformance level, feature list, device type, firmware version, cartridge.
    return std::optional<DeviceAttributes>({62, {22}, 1, 10, 0});
  };
  cb.size_request = [] { return std::optional<SizeReport>({4, 20, 8, 16}); };
  t.set_callbacks(cb);
  t.write("\x1b[c");
  EXPECT_EQ(r.written, "\x1b[?62;22c");
  r.written.clear();
  t.write("\x1b[>c");
  EXPECT_EQ(r.written, "\x1b[>1;10;0c");
  r.written.clear();
  // Asks for the text area in pixels. The answer has height before width: 4 rows of 16 make 64, 20
  // columns of 8 make 160.
  t.write("\x1b[14t");
  EXPECT_EQ(r.written, "\x1b[4;64;160t");
  // The first \a rings the bell while the second just ends the title sequence, so one bell is
  // expected, not two.
  t.write("\a\x1b]2;hi\a");
  EXPECT_EQ(r.bells, 1);
  EXPECT_EQ(r.titles, 1);
  EXPECT_EQ(t.title(), "hi");
  t.write("\x1b]52;c;aGVsbG8=\a");
  ASSERT_EQ(r.clipboard.size(), 1u);
  EXPECT_EQ(r.clipboard[0], "text/plain;charset=utf-8=hello");
}

TEST(GhosttyVtTerminal, ClipboardReadsNeedAReader) {
  Terminal t(20, 4, 0);
  Recorder r;
  t.set_callbacks(r.callbacks());
  t.write("\x1b]52;c;?\a");
  EXPECT_EQ(r.written, "");  // no reader: never answered

  Callbacks cb = r.callbacks();
  cb.clipboard_read = [&r](std::span<const std::string> types) {
    r.read_types.assign(types.begin(), types.end());
    // The image comes first on purpose: the answer must skip it and take the text item.
    return std::vector<ClipboardItem>{{"image/png", "x"}, {"text/plain", "hi"}};
  };
  t.set_callbacks(cb);
  t.write("\x1b]52;c;?\x1b\\");
  EXPECT_EQ(r.written, "\x1b]52;c;aGk=\x1b\\");
  ASSERT_EQ(r.read_types.size(), 1u);
  EXPECT_TRUE(r.read_types[0].starts_with("text/plain"));
}

TEST(GhosttyVtTerminal, SynchronizedUpdateStartsAndEndsOnce) {
  Terminal t(20, 4, 0);
  Recorder r;
  t.set_callbacks(r.callbacks());
  // Two begins in a row must be reported as one start.
  t.write("\x1b[?2026h\x1b[?2026hA");
  EXPECT_TRUE(t.mode(mode::kSynchronizedOutput));
  // Output is applied at once; the owner decides what to show.
  EXPECT_EQ(t.graphemes(*t.ref(at(Coord::Active, 0, 0))), U"A");
  // The mode is switched off twice, once by the owner and once by the program, yet a single end
  // may be recorded.
  t.set_mode(mode::kSynchronizedOutput, false);
  t.write("\x1b[?2026l");
  EXPECT_EQ(r.sync, (std::vector<bool>{true, false}));
}

TEST(GhosttyVtTerminal, GraphemesStylesLinksAndWraps) {
  Terminal t(6, 3, 10);
  t.set_mode(mode::kGraphemeClusters, true);
  std::string many = "e";
  // One letter and 80 marks make a cluster of 81 code points, below the limit of 128.
  for (int i = 0; i < 80; ++i) many += "\xcc\x81";  // U+0301 combining acute
  t.write(many + "\r\n");
  {
    Terminal bounded(6, 1, 0);
    bounded.set_mode(mode::kGraphemeClusters, true);
    std::string endless = "e";
    // 301 code points in one cluster, of which the first test of the limit keeps 128.
    for (int i = 0; i < 300; ++i) endless += "\xcc\x81";
    bounded.write(endless);
    EXPECT_EQ(bounded.graphemes(*bounded.ref(at(Coord::Active, 0, 0))).size(), 128u);
  }
  auto cell = t.ref(at(Coord::Active, 0, 0));
  ASSERT_TRUE(cell);
  EXPECT_EQ(t.graphemes(*cell).size(), 81u);  // more than a frame carries
  EXPECT_EQ(t.graphemes(*cell).front(), U'e');

  // Bold, curly underline, palette colour 9 and a link apply to the wide character; link and style
  // end before the letters. On a 6-column row the wide character takes two columns and "abcd" the
  // other four, so "ef" wraps to row 2.
  t.write("\x1b[1;4:3;38:5:9m\x1b]8;;http://x\x1b\\\xe4\xb8\xad\x1b]8;;\x1b\\\x1b[0mabcdef");
  auto wide = t.ref(at(Coord::Active, 0, 1));
  EXPECT_EQ(t.wide(*wide), Wide::Wide);
  EXPECT_EQ(t.wide(*t.ref(at(Coord::Active, 1, 1))), Wide::SpacerTail);
  EXPECT_EQ(t.hyperlink_uri(*wide), "http://x");
  Style s = t.style(*wide);
  EXPECT_TRUE(s.bold);
  EXPECT_EQ(s.underline, Underline::Curly);
  EXPECT_EQ(s.fg, Colour::palette(9));
  EXPECT_TRUE(t.row_wrapped(*wide));  // "abcdef" ran past the end of row 1
  EXPECT_FALSE(t.row_wrapped(*t.ref(at(Coord::Active, 0, 2))));
  // No line feed between the rows, since the wrap is soft, and no blanks after "ef". Nothing has
  // scrolled yet, so Screen rows equal Active rows here.
  EXPECT_EQ(t.format_plain({at(Coord::Screen, 0, 1), at(Coord::Screen, 5, 2)}), "中abcdef");
}

TEST(GhosttyVtTerminal, TrackedReferencesAndSelectionFollowScrolling) {
  Terminal t(10, 3, 50);
  t.write("one\r\ntwo words\r\n");
  auto two = t.ref(at(Coord::Active, 0, 1));
  TrackedRef tracked = t.track(*two);
  // Column 5 is the "o" of "words", which spans columns 4 to 8.
  auto word = t.select_word(*t.ref(at(Coord::Active, 5, 1)), U" ");
  ASSERT_TRUE(word);
  t.set_selection(word);
  // The cursor is already on the bottom row of three, so each line feed pushes one line into the
  // history, five in all.
  for (int i = 0; i < 5; ++i) t.write("more\r\n");
  auto now = tracked.snapshot();
  ASSERT_TRUE(now);
  EXPECT_EQ(t.graphemes(*now), U"t");
  auto p = t.point_of(*now, Coord::Screen);
  ASSERT_TRUE(p);
  // The tracked line is now -4 for the core; with 5 history lines that is still Screen row 1.
  EXPECT_EQ(p->row, 1u);  // second line ever written
  auto sel = t.selection();
  ASSERT_TRUE(sel);
  EXPECT_EQ(t.format_plain(*sel), "words");
  auto line = t.select_line(*now);
  ASSERT_TRUE(line);
  EXPECT_EQ(t.format_plain(*line), "two words");
  // Column 3 is the space between the two words, itself a boundary character.
  EXPECT_FALSE(t.select_word(*t.ref(at(Coord::Screen, 3, 1)), U" "));

  // The view scrolled back shows the older lines.
  Scrollbar bar = t.scrollbar();
  EXPECT_EQ(bar.total, bar.len + 5);
  t.scroll_viewport(-2);
  // Scrolling up lowers the offset, which counts from the oldest line.
  EXPECT_EQ(t.scrollbar().offset, bar.offset - 2);
  t.scroll_viewport_bottom();
  EXPECT_EQ(t.scrollbar().offset, bar.offset);
  // A reset clears what the reference pointed at.
  t.write("\x1b" "c\x1b[3J");
  EXPECT_FALSE(tracked.has_value());
}

TEST(GhosttyVtRenderState, HoldsItsCopyAndMarksChangedRows) {
  Terminal t(8, 3, 10);
  RenderState rs;
  rs.update(t);
  // The first update has no earlier copy to compare with, so everything counts as changed.
  EXPECT_EQ(rs.dirty(), Dirty::Full);
  rs.clean();
  EXPECT_EQ(rs.dirty(), Dirty::Clean);
  // Escape sequences count rows from 1, so this writes to row index 1 and leaves row 0 untouched.
  t.write("\x1b[2;1Hab");
  rs.update(t);
  EXPECT_EQ(rs.dirty(), Dirty::Partial);
  EXPECT_FALSE(rs.row_dirty(0));
  EXPECT_TRUE(rs.row_dirty(1));
  EXPECT_EQ(rs.cells(1)[1].code, U'b');
  t.write("\rxy");  // not yet taken
  EXPECT_EQ(rs.cells(1)[0].code, U'a');
  EXPECT_EQ(rs.cursor().col, 2);
  EXPECT_EQ(rs.cursor().row, 1);
  rs.update(t);
  EXPECT_EQ(rs.cells(1)[0].code, U'x');
  // A palette change can alter the look of any row, so it marks the whole state dirty although no
  // cell was written.
  t.write("\x1b]4;1;rgb:12/34/56\x1b\\");
  rs.update(t);
  EXPECT_EQ(rs.dirty(), Dirty::Full);
  EXPECT_EQ(rs.palette()[1], 0x123456u);
}

// Tries no mouse mode and four tracking modes, each with plain motion, motion with a button held,
// and a press. Terminal and encoder are made anew per case, so nothing carries over from one mode
// to the next.
TEST(GhosttyVtMouse, EncodesOnlyWhatTheModeAsksFor) {
  struct Case {
    const char* modes;
    bool motion, drag, click;
  };
  const Case cases[] = {
      {"", false, false, false},
      {"\x1b[?9h", false, false, true},
      {"\x1b[?1000h", false, false, true},
      {"\x1b[?1002h", false, true, true},
      {"\x1b[?1003h", true, true, true},
  };
  for (const Case& c : cases) {
    Terminal t(10, 3, 0);
    t.write(c.modes);
    MouseEncoder e;
    e.set_from_terminal(t);
    // Matches the 10 by 3 screen: 40 by 48 pixels with cells of 4 by 16.
    e.set_geometry({40, 48, 4, 16});
    e.set_any_button_pressed(false);
    EXPECT_EQ(!e.encode({MouseAction::Motion, std::nullopt, 5, 20}).empty(), c.motion) << c.modes;
    e.set_any_button_pressed(true);
    EXPECT_EQ(!e.encode({MouseAction::Motion, MouseButton::Left, 5, 20}).empty(), c.drag)
        << c.modes;
    EXPECT_EQ(!e.encode({MouseAction::Press, MouseButton::Left, 5, 20}).empty(), c.click)
        << c.modes;
  }
  Terminal t(10, 3, 0);
  t.write("\x1b[?1000h\x1b[?1006h");
  MouseEncoder e;
  e.set_from_terminal(t);
  e.set_geometry({40, 48, 4, 16});
  // Pixel (5, 20) lies in column 5 / 4 = 1 and row 20 / 16 = 1, reported counting from 1 as 2;2.
  // The leading 2 is the right button; "M" ends a press and "m" a release.
  EXPECT_EQ(e.encode({MouseAction::Press, MouseButton::Right, 5, 20}), "\x1b[<2;2;2M");
  EXPECT_EQ(e.encode({MouseAction::Release, MouseButton::Right, 5, 20}), "\x1b[<2;2;2m");
}

TEST(GhosttyVtUnicode, Widths) {
  EXPECT_EQ(codepoint_width(U'a'), 1);
  EXPECT_EQ(codepoint_width(U'中'), 2);
  EXPECT_EQ(codepoint_width(0x0301), 0);
  // The variation selector U+FE0F asks for the emoji form, which is two columns wide.
  EXPECT_EQ(grapheme_width(U"\u2764\uFE0F"), 2);
  // Two regional indicators form one flag, so the width is 2 for the pair, not for each.
  EXPECT_EQ(grapheme_width(U"\U0001F1E9\U0001F1EA"), 2);
  EXPECT_EQ(grapheme_length(U"e\u0301x"), 2u);
  // Three emoji and the two joiners between them are one cluster of five code points; the "!"
  // starts the next one.
  EXPECT_EQ(grapheme_length(U"\U0001F468\u200D\U0001F469\u200D\U0001F467!"), 5u);
  EXPECT_EQ(grapheme_length(U""), 0u);
}

}  // namespace
}  // namespace ghostty_vt
