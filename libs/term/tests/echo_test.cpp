// The echo filter against line-editor output.
#include <gtest/gtest.h>

#include "term/echo.h"

using vsl_term::echo::EchoFilter;

namespace {

std::string through(EchoFilter& f, std::initializer_list<std::string_view> reads) {
  std::string out;
  for (auto r : reads) f.feed(r, out);
  return out;
}

TEST(EchoFilter, HidesTheEchoOfTheArmedLine) {
  struct Case {
    std::string line;
    std::vector<std::string_view> reads;
    std::string want;
  } cases[] = {
      {"ls -la", {"ls -la\r\n"}, "\r\n"},
      {"ls -la", {"ls", "x"}, "lsx"},
      {"ls -la", {"\x1b[32mls -la\x1b]2;title\x07\x1b[K\n"}, "\x1b[K\r\n"},
      {"ls -la", {"\x1b[3;5Hls\x1b[3;5H\x1b[1mls -la\n"}, "\x1b[3;5H\r\n"},
      {"a\tb", {"a\x1b[Cb\n"}, "a\x1b[Cb\n"},
      {"a b", {"a\x1b[Cb\n"}, "\r\n"},
      {"ls", {"ls\x1b[2B"}, "\x1b[2B"},
      {"   ", {"abc"}, "abc"},
      {"日本", {"\xE6\x97", "\xA5\xE6\x9C\xAC\n"}, "\r\n"},
  };
  for (const auto& c : cases) {
    EchoFilter f;
    f.arm(c.line);
    std::string out;
    for (auto r : c.reads) f.feed(r, out);
    EXPECT_EQ(out, c.want) << c.line;
  }
}

TEST(EchoFilter, GivesUpAfterItsLimitKeepingEveryByteInOrder) {
  EchoFilter f;
  f.arm("never echoed");
  std::string noise(EchoFilter::kGiveUpAfter - 3, 'n');
  // "ne" is held as a possible start of the line, then an escape sequence is
  // half read and a character is split when the limit strikes.
  std::string out = through(f, {noise, "ne", "\x1b[3", "1m\xE6\x97", "\xA5tail"});
  EXPECT_EQ(out, noise + "ne\x1b[31m\xE6\x97\xA5tail");
  EXPECT_FALSE(f.active());
}

TEST(EchoFilter, PassesEverythingWhenNotArmed) {
  EchoFilter f;
  EXPECT_EQ(through(f, {"plain \x1b[1m text\r\n"}), "plain \x1b[1m text\r\n");
}

}  // namespace
