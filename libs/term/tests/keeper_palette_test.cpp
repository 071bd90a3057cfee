/*
 * Checks that setting an equal palette reports false and keeps the generation, while a changed one
 * reports true and raises it by one.
 */
#include "term/keeper_palette.h"

#include <gtest/gtest.h>

namespace vsl_term::palette::keeper {

TEST(KeeperPalette, OnlyARealChangeRaisesTheGeneration) {
  const Active before = active();
  EXPECT_FALSE(set_active(before.palette));
  EXPECT_EQ(active().generation, before.generation);

  Palette changed = before.palette;
  // Flipping the lowest bit gives a different value whatever the channel held.
  changed.ansi16[3].g ^= 1;
  EXPECT_TRUE(set_active(changed));
  EXPECT_EQ(active().generation, before.generation + 1);
  EXPECT_EQ(active().palette, changed);

  EXPECT_TRUE(set_active(initial()));
  EXPECT_EQ(active().palette.accent, (Rgb{0xF1, 0xF1, 0xF1}));
}

}  // namespace vsl_term::palette::keeper
