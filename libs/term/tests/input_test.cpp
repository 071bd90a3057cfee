// Mouse reports, pastes and URL finding, each by a table of cases.
#include "term/input.h"

#include <gtest/gtest.h>

namespace vsl_term::input {
namespace {

using namespace std::literals;

// A byte outside 0x21..0x7E is written as its number, the space too, so ESC [ M and a space read
// <1b>[M<20> in a failure. A missing string gives "none", which keeps it apart from an empty one.
std::string hex(const std::optional<std::string>& s) {
  if (!s) return "none";
  std::string out;
  // Unsigned, since a plain char may be signed: 0xFF would then be negative and print as
  // <ffffffff>.
  for (unsigned char c : *s) {
    if (c >= 0x21 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "<%02x>", c);
      out += buf;
    }
  }
  return out;
}

// The X10 form is ESC [ M and three values, each raised by 32: the button code, then column and
// row counted from 1. The SGR form writes the same numbers in decimal, not raised, and tells a
// press (M) from a release (m) by its last letter.
TEST(InputMouseReport, Table) {
  const MouseModes off{};
  const MouseModes click{.click = true};
  const MouseModes drag{.drag = true};
  const MouseModes click_sgr{.click = true, .sgr = true};
  const MouseModes click_utf8{.click = true, .utf8 = true};
  const MouseModes motion_sgr{.motion = true, .sgr = true};
  // Columns and rows are counted from 0 here and from 1 in the report, so press(1, 1, 2) gives
  // 2+32, 1+1+32 and 1+1+32, three times 0x22.
  auto press = [](std::uint16_t col, std::uint16_t row, std::uint8_t button = 0) {
    return MouseEvent{.col = col, .row = row, .kind = MouseKind::Press, .button = button};
  };
  auto with = [](MouseEvent e, MouseKind k) {
    e.kind = k;
    return e;
  };
  // The X10 form has no room for which button was let go: every release is code 3, and shift adds
  // 4, so the byte is 32+7 = 0x27.
  MouseEvent release_shift{.kind = MouseKind::Release, .shift = true};
  // A drag names its button in held, and motion adds 32: 32+2 = 34, which SGR prints as it is and
  // the X10 form sends as 34+32 = 0x42.
  MouseEvent drag_right{.col = 4, .row = 2, .kind = MouseKind::Drag, .held = 2};
  MouseEvent drag_odd{.kind = MouseKind::Drag, .held = 9};
  MouseEvent all_mods{
      .kind = MouseKind::Press, .button = 1, .shift = true, .alt = true, .ctrl = true};
  // A move has no button down, so it is motion with code 3: 32+3 = 35.
  MouseEvent move{.col = 9, .row = 19, .kind = MouseKind::Move};

  struct Case {
    const char* name;
    MouseModes modes;
    MouseEvent event;
    std::optional<std::string> want;
  };
  // The column cases sit on the edges of each encoding. Column 300 is 300+1+32 = 333, too much for
  // one byte, so it is held at 0xFF; in UTF-8 mode it is the character U+014D, bytes C5 8D. Column
  // 94 gives 127, the last one-byte character, and 95 gives 128, the first of two bytes. The cap
  // there is 2015+32 = U+07FF, the last two-byte character. The wheel codes are 64 and 65.
  const Case cases[] = {
      {"no mode, no report", off, press(0, 0), std::nullopt},
      {"press at origin, X10 form", click, press(0, 0), "\x1b[M\x20\x21\x21"s},
      {"press at origin, SGR", click_sgr, press(0, 0), "\x1b[<0;1;1M"s},
      {"release, SGR ends in m", click_sgr, with(press(0, 0), MouseKind::Release), "\x1b[<0;1;1m"s},
      {"release with shift: 4|3 = 7", click, release_shift, "\x1b[M\x27\x21\x21"s},
      {"release with shift, SGR keeps the button", click_sgr, release_shift, "\x1b[<4;1;1m"s},
      {"right button", click, press(1, 1, 2), "\x1b[M\x22\x22\x22"s},
      {"button numbers above 2 count as 2", click_sgr, press(0, 0, 7), "\x1b[<2;1;1M"s},
      {"column 300 capped at byte 255", click, press(300, 0), "\x1b[M\x20\xff\x21"s},
      {"column 300 in UTF-8: character 333", click_utf8, press(300, 0), "\x1b[M\x20\xc5\x8d\x21"s},
      {"UTF-8 below 96 is one byte", click_utf8, press(94, 0), "\x1b[M\x20\x7f\x21"s},
      {"UTF-8 from 96 on is two bytes", click_utf8, press(95, 0), "\x1b[M\x20\xc2\x80\x21"s},
      {"UTF-8 capped at 2015", click_utf8, press(5000, 0), "\x1b[M\x20\xdf\xbf\x21"s},
      {"SGR has no cap", click_sgr, press(5000, 0), "\x1b[<0;5001;1M"s},
      {"move with only clicks: none", click, move, std::nullopt},
      {"move with only drags: none", drag, move, std::nullopt},
      {"move with motion: 35", motion_sgr, move, "\x1b[<35;10;20M"s},
      {"drag with clicks only: none", click, drag_right, std::nullopt},
      {"drag with drag mode: 32+2", drag, drag_right, "\x1b[M\x42\x25\x23"s},
      {"drag with motion mode", motion_sgr, drag_right, "\x1b[<34;5;3M"s},
      {"held above 2 counts as 2", motion_sgr, drag_odd, "\x1b[<34;1;1M"s},
      {"wheel up", click_sgr, with(press(0, 0), MouseKind::WheelUp), "\x1b[<64;1;1M"s},
      {"wheel down, X10 form", drag, with(press(0, 0), MouseKind::WheelDown),
       "\x1b[M\x61\x21\x21"s},
      {"modifiers add 4, 8, 16", click_sgr, all_mods, "\x1b[<29;1;1M"s},
      {"kind 4 is never reported", motion_sgr, with(press(0, 0), static_cast<MouseKind>(4)),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(mouse_report(c.modes, c.event)), hex(c.want)) << c.name;
}

TEST(InputPaste, Table) {
  struct Case {
    const char* name;
    std::string text;
    bool bracketed;
    std::string want;
  };
  // Every C0 control but HT, LF and CR, and DEL.
  std::string controls;
  // Counting from 0 puts NUL and ESC among the 29 bytes; appending by character keeps the NUL,
  // where a C string would end.
  for (int b = 0; b < 0x20; ++b)
    if (b != '\t' && b != '\n' && b != '\r') controls += static_cast<char>(b);
  controls += '\x7f';
  // Every C1 control, in UTF-8 and as lone bytes.
  std::string c1, c1_bytes;
  // U+0080..U+009F encode as C2 and then a byte equal to the code point, so the same b serves both
  // strings.
  for (int b = 0x80; b < 0xA0; ++b) {
    c1 += '\xc2';
    c1 += static_cast<char>(b);
    c1_bytes += static_cast<char>(b);
  }
  // Literals are split after \x03 because the e that follows is a hex digit and would join the
  // escape. The NUL case gives its length, or the text would stop at "a". Two cases fix the order
  // of work: CR and LF with a dropped control between them still make one line end, and C2, ESC,
  // 9B must lose all three bytes, since dropping the ESC alone would bring C2 9B together as
  // U+009B.
  const Case cases[] = {
      {"line ends become CR", "a\r\nb\nc", false, "a\rb\rc"},
      {"lone CR stays", "a\rb", false, "a\rb"},
      {"CR CR LF", "a\r\r\nb", false, "a\r\rb"},
      {"LF LF", "a\n\nb", false, "a\r\rb"},
      {"tab stays", "a\tb", false, "a\tb"},
      {"bracketed wrap", "a\r\nb\nc", true, "\x1b[200~a\rb\rc\x1b[201~"},
      {"empty bracketed", "", true, "\x1b[200~\x1b[201~"},
      {"empty", "", false, ""},
      // The controls a paste must not carry, at either end and between text.
      {"ETX cannot interrupt the line",
       "echo A\x03"
       "echo PWNED\n",
       true, "\x1b[200~echo Aecho PWNED\r\x1b[201~"},
      {"ETX unbracketed",
       "echo A\x03"
       "echo PWNED\n",
       false, "echo Aecho PWNED\r"},
      {"every other C0 control and DEL", controls, false, ""},
      {"between words", "a" + controls + "b", true, "\x1b[200~ab\x1b[201~"},
      {"the ends of printable ASCII stay", " ~", false, " ~"},
      {"a control between CR and LF", "a\r\x03\nb", false, "a\rb"},
      {"NUL", std::string("a\0b", 3), false, "ab"},
      // Without ESC no marker is left to end the bracket, nor a sequence.
      {"end marker", "x\x1b[201~y", true, "\x1b[200~x[201~y\x1b[201~"},
      {"end marker unbracketed", "x\x1b[201~y", false, "x[201~y"},
      {"start marker", "\x1b[200~x", true, "\x1b[200~[200~x\x1b[201~"},
      {"an escape sequence", "\x1b]52;c;eA==\x07\x1b[2J", false, "]52;c;eA==[2J"},
      // UTF-8 (bytes above 0x7F) is text, continuation bytes of 0x80..0x9F included.
      {"UTF-8", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80", true,
       "\x1b[200~caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80\x1b[201~"},
      // The C1 controls, U+0080..U+009F, and their neighbours (in octal where
      // a digit follows, which a hex escape would take in).
      {"U+007F", "a\x7fz", false, "az"},
      {"U+0080", "a\xc2\x80z", false, "az"},
      {"U+009F", "a\xc2\x9fz", false, "az"},
      {"U+00A0 stays", "a\xc2\xa0z", false, "a\xc2\xa0z"},
      {"U+00FF stays", "\xc3\xbf", false, "\xc3\xbf"},
      {"every C1 control", c1, false, ""},
      {"CSI as U+009B cannot end the bracket", "x\302\233201~y", true, "\x1b[200~x201~y\x1b[201~"},
      {"OSC as U+009D", "\302\23552;c;eA==\302\234", false, "52;c;eA=="},
      // Bytes that are no UTF-8.
      {"a lone 0x9B", "x\233201~y", true, "\x1b[200~x201~y\x1b[201~"},
      {"every lone C1 byte", c1_bytes, false, ""},
      {"a truncated C2 at the end", "a\xc2", false, "a"},
      {"a truncated C2 before text", "a\xc2z", false, "az"},
      {"a truncated C2 before the end marker", "a\xc2", true, "\x1b[200~a\x1b[201~"},
      {"a truncated C2 before a dropped ESC", "a\xc2\x1b\x9bz", false, "az"},
      {"a truncated three-byte character", "\xe2\x86z", false, "z"},
      {"an overlong ESC", "\xc0\x9bz", false, "z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex(paste_bytes(c.text, c.bracketed)), hex(c.want)) << c.name;
}

// One element for each code point, so an index into the line is also the column the cases expect.
std::vector<std::uint32_t> line_of(std::u32string_view s) {
  return {s.begin(), s.end()};
}

TEST(InputFindUrls, Table) {
  struct Case {
    const char* name;
    std::u32string_view line;
    std::vector<FoundUrl> want;
  };
  const Case cases[] = {
      {"plain https", U"see https://example.com/a?b=1 now", {{"https://example.com/a?b=1", 4, 29}}},
      {"full stop at sentence end", U"Go to http://x.org/p.", {{"http://x.org/p", 6, 20}}},
      {"inside parentheses", U"(https://a.io/x)", {{"https://a.io/x", 1, 15}}},
      {"trailing punctuation run", U"https://a.io/x?!',;:", {{"https://a.io/x", 0, 14}}},
      {"guillemet trimmed", U"«https://a.io»", {{"https://a.io", 1, 13}}},
      {"after a letter: no start", U"xhttps://a.io", {}},
      {"after a digit: no start", U"1https://a.io", {}},
      {"after underscore: no start", U"_www.a.io", {}},
      {"after a non-ASCII letter: no start", U"éhttps://a.io", {}},
      {"after a hyphen: start", U"-https://a.io", {{"https://a.io", 1, 13}}},
      {"www gets https", U"at www.example.org.", {{"https://www.example.org", 3, 18}}},
      {"www with nothing after", U"www. and", {}},
      {"http then slash", U"http:///etc/passwd", {}},
      {"scheme alone", U"https:// x", {}},
      {"capitals found, kept", U"HTTPS://Example.COM", {{"HTTPS://Example.COM", 0, 19}}},
      {"two urls", U"http://a.b http://c.d", {{"http://a.b", 0, 10}, {"http://c.d", 11, 21}}},
      {"terminators",
       U"https://a.b<c https://d.e\"f",
       {{"https://a.b", 0, 11}, {"https://d.e", 14, 25}}},
      {"runs across a wide character",
       U"https://a.b/\u4E2D\0x y"sv,
       {{"https://a.b/\u4E2Dx", 0, 15}}},
      {"no-break space ends it", U"https://a.b\u00A0c", {{"https://a.b", 0, 11}}},
      {"nested scheme is not a second start",
       U"https://a.b/?u=http://c.d",
       {{"https://a.b/?u=http://c.d", 0, 25}}},
  };
  for (const Case& c : cases) {
    auto line = line_of(c.line);
    auto got = find_urls(line);
    // This must stop the test on a mismatch, because the loop below indexes c.want by the size of
    // got.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t k = 0; k < got.size(); ++k) {
      std::string want_url(c.want[k].url);
      EXPECT_EQ(got[k].url, want_url) << c.name;
      EXPECT_EQ(got[k].start, c.want[k].start) << c.name;
      EXPECT_EQ(got[k].end, c.want[k].end) << c.name;
    }
  }
}

}  // namespace
}  // namespace vsl_term::input
