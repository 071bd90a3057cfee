// UTF-8 helpers and log escaping.
#include <gtest/gtest.h>

#include "base/escape.h"
#include "base/utf8.h"

namespace {

// The bad strings are, in turn, "/" written overlong in two and in three bytes, a surrogate, a
// value past U+10FFFF, a byte that UTF-8 has no use for, a continuation byte without a lead, and a
// character that stops one byte short.
TEST(Utf8, ValidRejectsEveryIllFormedKind) {
  EXPECT_TRUE(base::utf8::valid("plain é 日本 🎉"));
  for (std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
                          "\x80", "\xE6\x97"}) {
    // The message gives the size, since the bytes themselves would not print.
    EXPECT_FALSE(base::utf8::valid(bad)) << bad.size();
  }
}

// The no-break space is white space to Unicode, but its bytes \xC2\xA0 are outside ASCII, so it
// must stay at both ends. Space inside the text stays too, and a text of nothing but space becomes
// empty.
TEST(Text, TrimSpaceTakesOnlyAsciiWhiteSpaceFromTheEnds) {
  struct Case {
    std::string text, want;
  } cases[] = {{" \t\r\n\f\va b\v\f\n\r\t ", "a b"}, {"  ", ""}, {"", ""},
               {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"}, {"x", "x"}};
  for (const auto& c : cases) EXPECT_EQ(base::trim_space(c.text), c.want) << c.text;
}

// The limit counts bytes, not characters. With 4, the first character of three bytes would end at
// byte 5, so the cut falls back to 2; with 7, the second would end at byte 8, so it falls back to
// 5.
TEST(Utf8, CutNeverSplitsACharacter) {
  std::string s = "ab日本";  // 2 + 3 + 3 bytes
  EXPECT_EQ(base::utf8::cut(s, 100), s);
  EXPECT_EQ(base::utf8::cut(s, 4), "ab");
  EXPECT_EQ(base::utf8::cut(s, 5), "ab日");
  EXPECT_EQ(base::utf8::cut(s, 7), "ab日");
  EXPECT_EQ(base::utf8::cut(s, 0), "");
}

// The result is how many bytes at the end could still grow into a character: "\xE6\x97" lacks one
// byte and counts 2. "\xED\xA0" could only become a surrogate and "\xF4\x90" only a value past
// U+10FFFF, so both count 0, as do continuation bytes without a lead.
TEST(Utf8, IncompleteTailCountsOnlyAStartThatCanFinish) {
  struct Case {
    std::string text;
    std::size_t want;
  } cases[] = {
      {"abc", 0},          {"a\xE6", 1},          {"a\xE6\x97", 2},     {"\xF0\x9F\x8E", 3},
      {"\xE6\x97\xA5", 0}, {"a\xED\xA0", 0},      {"\xF4\x90", 0},      {"\x80\x80", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(base::utf8::incomplete_tail(c.text), c.want) << c.text.size();
}

// The rows sit on both sides of each change in length, for example 0x7F in one byte and 0x80 in
// two. U+0000 needs the counted constructor, because a plain "\0" literal would convert to an
// empty string.
TEST(Utf8, EncodesEachLengthToItsLastCodePoint) {
  struct Case {
    char32_t cp;
    std::string want;
  } cases[] = {{U'\0', std::string(1, '\0')},
               {0x7F, "\x7F"},
               {0x80, "\xC2\x80"},
               {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"},
               {0xFFFF, "\xEF\xBF\xBF"},
               {0x10000, "\xF0\x90\x80\x80"},
               {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& c : cases) {
    // Starting from "x" shows that append adds to the string and keeps what it held.
    std::string out = "x";
    base::utf8::append(out, c.cp);
    EXPECT_EQ(out, "x" + c.want) << std::hex << std::uint32_t(c.cp);
  }
  EXPECT_EQ(base::utf8::encode(U"é 日本 🎉"), "é 日本 🎉");
}

// Each letter and number category is taken, its neighbours in the table
// (marks, punctuation, symbols, space, controls, unassigned) are not, and so
// is nothing past U+10FFFF.
TEST(Utf8, LetterOrDigitGoesByGeneralCategory) {
  struct Case {
    char32_t cp;
    bool want;
  } cases[] = {
      {U'A', true},       {U'z', true},       {U'0', true},      {U'9', true},        {U'é', true},
      {U'ǅ', true},       {U'ʰ', true},       {U'日', true},     {U'٣', true},        {U'Ⅻ', true},
      {U'²', true},       {U'𝟘', true},       {U'_', false},     {U'-', false},       {U' ', false},
      {U'\0', false},     {U'\u0301', false}, {U'।', false},     {U'€', false},       {U'🎉', false},
      {U'\u00A0', false}, {0x0378, false},    {0x110000, false}, {0xFFFFFFFF, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::utf8::letter_or_digit(c.cp), c.want) << std::hex << std::uint32_t(c.cp);
}

TEST(Utf8, NextDecodesEachLengthAndStepsOverAnIllFormedByte) {
  struct Case {
    std::string text;
    std::u32string want;  // what successive calls give
  } cases[] = {
      {"a\x7F", U"a\x7F"},
      {"\xC2\x80\xDF\xBF", U"\x80\x7FF"},
      {"\xE0\xA0\x80\xEF\xBF\xBF", U"\x800\xFFFF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", U"\x10000\x10FFFF"},
      // Overlong, surrogate, past U+10FFFF, a stray continuation, a lead
      // byte cut off by the end or by another character: one U+FFFD a byte.
      {"\xC0\xAF", U"\xFFFD\xFFFD"},
      {"\xED\xA0\x80", U"\xFFFD\xFFFD\xFFFD"},
      {"\xF4\x90\x80\x80", U"\xFFFD\xFFFD\xFFFD\xFFFD"},
      {"\x80z", U"\xFFFDz"},
      {"\xE6\x97", U"\xFFFD\xFFFD"},
      {"\xC3\"", U"\xFFFD\""},
  };
  for (const auto& c : cases) {
    std::u32string got;
    // The loop has no step of its own: next moves i past what it read, and it must move even on an
    // ill-formed byte or the loop would not end.
    for (std::size_t i = 0; i < c.text.size();) got += base::utf8::next(c.text, i);
    EXPECT_EQ(got, c.want) << c.text.size();
  }
}

// The cut-off "\xE6\x97" gives a single U+FFFD here, whereas next gives one for each of its two
// bytes. The literals are split before "b" because it is a hex digit and would be read as part of
// the escape.
TEST(Utf8, SanitizeReplacesIllFormedBytes) {
  EXPECT_EQ(base::utf8::sanitize("a\xFF" "b\xE6\x97"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(base::utf8::sanitize("日本"), "日本");
}

// A backslash is doubled so that a backslash and "n" in the input differ from an escaped newline.
// U+0085 is two bytes but comes out as one \x85, while stray bytes are written one by one; the
// dash \xE2\x80\x94 shares two bytes with U+2028 and must pass unchanged.
TEST(Escape, OutsideTextCannotBreakOrForgeALine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain é", "plain é"},
      {"two\n2026-01-01T00:00:00Z forged", "two\\n2026-01-01T00:00:00Z forged"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {"back\\slash", "back\\\\slash"},
      {"\x1b[2Jbell\x07\x7f", "\\x1b[2Jbell\\x07\\x7f"},
      {"c1 \xC2\x85 nel", "c1 \\x85 nel"},
      {"bad \xFF byte", "bad \\xff byte"},
      {"cut \xE2\x80", "cut \\xe2\\x80"},
      {"ls \xE2\x80\xA8 ps \xE2\x80\xA9 dash \xE2\x80\x94",
       "ls \\u2028 ps \\u2029 dash \xE2\x80\x94"},
  };
  for (const auto& c : cases) {
    std::string got = base::escape_control(c.in);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.find('\n'), std::string::npos);
    // The last guard of a line changes nothing that was escaped already.
    EXPECT_EQ(base::one_line(got), got);
  }
}

// A text its caller did not escape still stays on its line; backslashes are
// the only thing it keeps that escape_control would not.
TEST(Escape, OneLineKeepsAnyTextOnItsLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"server: 0.1.30", "server: 0.1.30"},
      {"back\\slash", "back\\slash"},
      {"0.1.30\n2026-01-01T00:00:00Z forged", "0.1.30\\n2026-01-01T00:00:00Z forged"},
      {"cr\r\x1b[2J \xC2\x85 \xE2\x80\xA8 \xFF", "cr\\r\\x1b[2J \\x85 \\u2028 \\xff"},
      {"日本 é", "日本 é"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::one_line(c.in), c.want) << c.in;
}

}  // namespace
