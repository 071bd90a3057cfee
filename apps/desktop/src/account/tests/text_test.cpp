/*
 * Checks trimming, cutting and decoding on multi-byte and ill-formed UTF-8, and some edges of the
 * control range.
 */
#include "account/text.h"

#include <gtest/gtest.h>

namespace account::text {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAndCountsCharacters) {
  EXPECT_EQ(trim("\xe3\x80\x80 \t a b \xc2\x85\xe2\x80\xa8"), "a b");
  EXPECT_EQ(trim(" \xc2\xa0 "), "");
  EXPECT_EQ(trim("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // a zero-width space is no white space
  EXPECT_EQ(first_chars("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
  // The stray byte 0xFF counts as one character beside "a" and "é", hence three.
  EXPECT_EQ(code_points("a\xc3\xa9\xff").size(), 3u);
  EXPECT_EQ(code_points("\xff").front(), U'\xFFFD');
  EXPECT_TRUE(is_control(0x85));
  EXPECT_TRUE(is_control(0x7F));
  EXPECT_FALSE(is_control(0xA0));
}

}  // namespace
}  // namespace account::text
