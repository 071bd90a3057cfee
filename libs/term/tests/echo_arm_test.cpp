// Arming the echo filter: which line it then expects back.
#include <gtest/gtest.h>

#include "term/echo.h"

using vsl_term::echo::EchoFilter;

namespace {

TEST(EchoFilterArm, ExpectsTheFirstLineWithoutTrailingWhiteSpace) {
  struct Case {
    std::string line;
    bool armed;
    std::string echo, shown;  // program output after arming, and what passes
  } cases[] = {
      {"  ls -l  \r\npwd", true, "  ls -l  \r\n", "\r\n"},
      {"  ls -l  \r\npwd", true, "  ls -l\r\npwd\r\n",
       "\r\npwd\r\n"},  // the second line is not expected
      {"ls\rpwd", true, "ls\r\n", "\r\n"},
      {"ls \u00a0\u3000\t", true, "ls\n", "\r\n"},  // Unicode white space counts
      {"\nls", false, "ls\n", "ls\n"},
      {"\rls", false, "ls\n", "ls\n"},
      {"\r\nls", false, "ls\n", "ls\n"},
      {"   ", false, "   \n", "   \n"},
      {"\u3000\t\u00a0", false, "x\n", "x\n"},
      {"", false, "x", "x"},
  };
  for (const auto& c : cases) {
    EchoFilter f;
    f.arm(c.line);
    EXPECT_EQ(f.armed(), c.armed) << c.line;
    std::string out;
    f.feed(c.echo, out);
    EXPECT_EQ(out, c.shown) << c.line;
  }
}

TEST(EchoFilterArm, ArmingAgainDropsWhatTheLastLineHeld) {
  EchoFilter f;
  f.arm("ls");
  std::string out;
  f.feed("\x1b[32ml", out);  // a colour and a first character, held
  EXPECT_EQ(out, "");
  f.arm("pwd");
  f.feed("pwd\n", out);
  EXPECT_EQ(out, "\r\n");

  // Arming with a blank line also drops it, and leaves the filter off.
  f.arm("ls");
  f.feed("l", out = "");
  f.arm("  ");
  EXPECT_FALSE(f.active());
  f.feed("s", out);
  EXPECT_EQ(out, "s");
}

}  // namespace
