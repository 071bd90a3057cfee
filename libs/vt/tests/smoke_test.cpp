/*
 * Feeds one short string to a 5x3 terminal and checks the wrapped rows, the scrolled-off line and
 * its wrap flag.
 */
#include <gtest/gtest.h>

#include "screen_util.h"

namespace vt {
namespace {
using testing::screen;
using testing::size;

TEST(Smoke, PrintsWrapsAndScrolls) {
  Terminal t(size(5, 3));
  t.feed("hello world\r\nab\x1b[1;31mc\x1b[0m");
  EXPECT_EQ(screen(t), " worl\nd\nabc");
  EXPECT_EQ(t.history_size(), 1u);
  EXPECT_EQ(t.line_text(-1), "hello");
  EXPECT_TRUE(t.line(-1).wrapped());
}
}  // namespace
}  // namespace vt
