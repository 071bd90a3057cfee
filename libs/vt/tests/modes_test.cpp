// Modes the back ends read, and the answers the terminal gives.
#include <gtest/gtest.h>

#include "screen_util.h"

namespace vt {
namespace {
using testing::Recorder;
using testing::size;

// One feed sets every mode at once, so a mode that clobbered another's flag would show up. The
// sequences after it run on the same terminal, up to the full reset.
TEST(VtModes, ProgramModesAreReadable) {
  Terminal t(size(10, 3));
  t.feed("\x1b[?1h\x1b=\x1b[?1004h\x1b[?1007h\x1b[?2004h\x1b[?2027h\x1b[?25l\x1b[4h\x1b[?12h");
  const Modes& m = t.modes();
  EXPECT_TRUE(m.cursor_keys && m.keypad && m.focus_events && m.alternate_scroll &&
              m.bracketed_paste && m.grapheme_clusters && m.insert && m.cursor_blink);
  EXPECT_FALSE(m.cursor_visible);
  struct {
    const char* seq;
    MouseTracking mouse;
    MouseEncoding enc;
  } mouse[] = {
      {"\x1b[?9h", MouseTracking::X10, MouseEncoding::Default},
      {"\x1b[?1000h\x1b[?1006h", MouseTracking::Normal, MouseEncoding::Sgr},
      {"\x1b[?1002h\x1b[?1005h", MouseTracking::Button, MouseEncoding::Utf8},
      {"\x1b[?1003h\x1b[?1006h\x1b[?1006l", MouseTracking::Any, MouseEncoding::Default},
      {"\x1b[?1003l", MouseTracking::None, MouseEncoding::Default},
  };
  // State carries over from one row of the table to the next. The fourth row inherits the Utf8
  // encoding from the third, so its Default shows that resetting 1006 does not fall back to an
  // encoding chosen earlier.
  for (const auto& c : mouse) {
    t.feed(c.seq);
    EXPECT_EQ(t.modes().mouse, c.mouse) << c.seq;
    EXPECT_EQ(t.modes().mouse_encoding, c.enc) << c.seq;
  }
  t.feed("\x1b[4 q");
  EXPECT_EQ(t.cursor_style(), CursorStyle::SteadyUnderline);
  // The literal is split because C++ would read the c as one more hex digit of the escape.
  t.feed(
      "\x1b"
      "c");
  EXPECT_EQ(t.modes(), Modes{});
  EXPECT_EQ(t.cursor_style(), CursorStyle::Default);
}

TEST(VtModes, KittyKeyboardFlagsPushPopSetQuery) {
  Recorder r;
  Terminal t(size(10, 3), &r);
  t.feed("\x1b[>1u\x1b[>3u");
  EXPECT_EQ(t.keyboard_flags(), 3);
  // The second parameter picks how the flags combine with the top entry: 2 adds bits, so 3 | 4
  // gives 7, and 3 below removes them, so 7 & ~2 gives 5.
  t.feed("\x1b[=4;2u");
  EXPECT_EQ(t.keyboard_flags(), 7);
  t.feed("\x1b[=2;3u\x1b[?u");
  EXPECT_EQ(r.replies, "\x1b[?5u");
  // The pop uncovers the 1 pushed first, which shows that the edits above changed the top entry
  // alone.
  t.feed("\x1b[<u");
  EXPECT_EQ(t.keyboard_flags(), 1);
  // The alternate screen keeps its own stack.
  t.feed("\x1b[?1049h\x1b[>31u");
  EXPECT_EQ(t.keyboard_flags(), 31);
  t.feed("\x1b[?1049l");
  EXPECT_EQ(t.keyboard_flags(), 1);
  t.feed("\x1b[<5u");
  EXPECT_EQ(t.keyboard_flags(), 0) << "popping past the bottom turns everything off";
  for (int i = 0; i < 100; ++i) t.feed("\x1b[>1u");  // the stack is bounded
  EXPECT_EQ(t.keyboard_flags(), 1);
}

struct OwnAnswers : Recorder {
  std::string device_attributes(DeviceAttributes kind) override {
    return kind == DeviceAttributes::Primary     ? "\x1b[?62;22c"
           : kind == DeviceAttributes::Secondary ? "\x1b[>1;10;0c"
                                                 : "";
  }
  // Width comes first here, but the size reports put height first: 40 columns of 8 and 10 rows of
  // 16 are answered as 160;320.
  std::pair<uint16_t, uint16_t> cell_pixels() override { return {8, 16}; }
};

TEST(VtModes, RepliesGoThroughTheHandler) {
  OwnAnswers r;
  Terminal t(size(40, 10), &r);
  struct {
    const char* query;
    const char* answer;
  } cases[] = {
      {"\x1b[c", "\x1b[?62;22c"},
      {"\x1b[>c", "\x1b[>1;10;0c"},
      {"\x1b[=c", ""},
      {"\x1b[3;7H\x1b[6n", "\x1b[3;7R"},
      {"\x1b[2;5r\x1b[?6h\x1b[2;3H\x1b[6n\x1b[?6l\x1b[r", "\x1b[2;3R"},
      {"\x1b[5n", "\x1b[0n"},
      {"\x1b[18t\x1b[14t\x1b[16t", "\x1b[8;10;40t\x1b[4;160;320t\x1b[6;16;8t"},
      {"\x1b[?2004h\x1b[?2004$p\x1b[?2026$p\x1b[?9999$p\x1b[4$p",
       "\x1b[?2004;1$y\x1b[?2026;2$y\x1b[?9999;0$y\x1b[4;2$y"},
      // Modes known but kept fixed: 132 columns (and allowing them) stay
      // off even when asked for, ANSI mode stays on.
      {"\x1b[?40h\x1b[?3h\x1b[?3$p\x1b[?40$p\x1b[?45$p\x1b[?2$p\x1b[2$p",
       "\x1b[?3;4$y\x1b[?40;4$y\x1b[?45;4$y\x1b[?2;3$y\x1b[2;4$y"},
  };
  // The cases share one terminal, so the origin mode case must undo its region and mode before the
  // later ones run. In it the cursor stands on screen row 3, but the report counts from the
  // region's top, row 2, and so says 2.
  for (const auto& c : cases) {
    r.replies.clear();
    t.feed(c.query);
    EXPECT_EQ(r.replies, c.answer) << c.query;
  }
}

TEST(VtModes, SynchronizedOutputIsHeldUntilItEnds) {
  Recorder r;
  Options o = size(10, 3);
  o.hold_synchronized = true;
  o.sync_limit = 64;
  Terminal t(o, &r);
  t.feed("before\x1b[?2026hheld");
  EXPECT_EQ(testing::screen(t), "before");
  // The count covers the four letters after the begin sequence, not the sequence itself.
  EXPECT_EQ(t.sync_held_bytes(), 4u);
  t.feed("\x1b[?20");  // the end sequence split across reads
  t.feed("26h more\x1b[?2026");
  EXPECT_EQ(r.sync, (std::vector<bool>{true, true}))
      << "a repeated begin is reported, to restart the deadline";
  t.feed("lafter");
  // The word "beforeheld" fills all ten columns, so the rest wraps to the second row.
  EXPECT_EQ(testing::screen(t), "beforeheld\n moreafter");
  EXPECT_FALSE(t.modes().synchronized_output);
  EXPECT_EQ(r.sync.back(), false);

  // The owner's deadline.
  t.feed("\x1b[2J\x1b[H\x1b[?2026hx");
  EXPECT_EQ(testing::screen(t), "");
  t.end_sync();
  EXPECT_EQ(testing::screen(t), "x");
  EXPECT_FALSE(t.modes().synchronized_output);

  // The bound: held output past it is shown and the update ends.
  t.feed("\x1b[?2026h" + std::string(40, 'a'));
  EXPECT_EQ(t.sync_held_bytes(), 40u);
  t.feed(std::string(40, 'b'));
  EXPECT_EQ(t.sync_held_bytes(), 0u);
  EXPECT_FALSE(t.modes().synchronized_output);
  EXPECT_EQ(t.line_text(1), "bbbbbbbbbb");
  EXPECT_EQ(t.line_text(-3), "aaaaaaaaaa") << "the held output was applied before the rest";
}

TEST(VtModes, ManySynchronizedUpdatesInOneReadCostLinearTime) {
  Options o = size(10, 3);
  o.hold_synchronized = true;
  Terminal t(o);
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "\x1b[?2026hx\x1b[?2026l";
  t.feed(many);  // would take minutes if each update copied the rest of the read
  EXPECT_FALSE(t.modes().synchronized_output);
  // The 200000 letters fill their rows exactly, and the last row stays on screen because the wrap
  // waits for another character.
  EXPECT_EQ(t.line_text(2), "xxxxxxxxxx");
}

// With holding left off, the mode flag and the handler's notices still follow the sequences, but
// text is drawn at once.
TEST(VtModes, SynchronizedOutputOnlyRecordedWithoutHolding) {
  Recorder r;
  Terminal t(size(10, 3), &r);
  t.feed("\x1b[?2026hshown");
  EXPECT_TRUE(t.modes().synchronized_output);
  EXPECT_EQ(testing::screen(t), "shown");
  t.feed("\x1b[?2026l");
  EXPECT_EQ(r.sync, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace vt
