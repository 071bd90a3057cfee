// The built-in themes, the active palette and the cell colour rules.
#include "term/palette.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "term/cell_colour.h"

namespace vsl_term {
namespace {

using engine::Attrs;
using engine::Colour;
using engine::ColourTable;

// Colours a program set, by slot.
struct SlotOverrides {
  // Slots 0 to 255 are the indexed colours, 256 is the default foreground and 257 the default
  // background; values are 0xRRGGBB.
  std::map<unsigned, std::uint32_t> set;
  // The returned function keeps a pointer to this object and reads the map when called, so the
  // object must outlive it and must not be a temporary.
  engine::ColourTable::SlotLookup lookup() const {
    return [this](unsigned slot) -> std::optional<std::uint32_t> {
      auto it = set.find(slot);
      if (it == set.end()) return std::nullopt;
      return it->second;
    };
  }
};

// The marker a cell carries in place of a colour when its background is the default one and no
// program has set that.
constexpr std::uint32_t D = frame::kDefaultBackground;

TEST(PaletteThemes, SixteenUniqueKeysInTableOrder) {
  auto all = palette::themes();
  ASSERT_EQ(all.size(), 16u);
  EXPECT_EQ(all.front().key, "tidewell");
  EXPECT_EQ(all.back().key, "amber");
  // A set drops duplicates, so two themes with one key would leave fewer than sixteen.
  std::set<std::string_view> keys;
  for (const auto& t : all) keys.insert(t.key);
  EXPECT_EQ(keys.size(), 16u);
}

TEST(PaletteThemes, Lookup) {
  struct Case {
    std::string_view name;
    std::string_view key;
  };
  // Case and the white space around a name do not matter, but a space inside is not taken for an
  // underscore: "Tokyo Night" is unknown and falls back to tidewell, as the empty name does.
  const Case cases[] = {
      {" Nord ", "nord"},
      {"", "tidewell"},
      {"paper", "tidewell"},
      {"Tokyo Night", "tidewell"},
      {"TOKYO_NIGHT", "tokyo_night"},
      {"\trose_pine\n", "rose_pine"},
      {"amber", "amber"},
  };
  for (const Case& c : cases) EXPECT_EQ(palette::theme(c.name).key, c.key) << c.name;
}

// Spot checks of the tables: first and last colours of every kind of entry.
TEST(PaletteThemes, Colours) {
  struct Case {
    std::string_view key;
    std::uint32_t ansi1, ansi15, background, panel, foreground;
  };
  const Case cases[] = {
      {"tidewell", 0xc07070, 0xe8e6e3, 0x0c0c10, 0x1c1c22, 0xe8e6e3},
      {"high_contrast", 0xff5050, 0xffffff, 0x000000, 0x141414, 0xffffff},
      {"solarized", 0xdc322f, 0xfdf6e3, 0x002b36, 0x0a3a45, 0x839496},
      {"rose_pine", 0xeb6f92, 0xe0def4, 0x191724, 0x26233a, 0xe0def4},
      {"amber", 0xcc4040, 0xffe8a0, 0x0c0a00, 0x1c1800, 0xffd070},
  };
  for (const Case& c : cases) {
    const auto& t = palette::theme(c.key);
    auto ansi = t.ansi();
    EXPECT_EQ(ansi[1], c.ansi1) << c.key;
    EXPECT_EQ(ansi[15], c.ansi15) << c.key;
    EXPECT_EQ(t.background(), c.background) << c.key;
    EXPECT_EQ(t.panel(), c.panel) << c.key;
    EXPECT_EQ(t.foreground(), c.foreground) << c.key;
  }
  EXPECT_EQ(palette::theme("rose_pine").title, "Rosé Pine");
  EXPECT_EQ(palette::theme("high_contrast").ansi()[2], 0x00e678u);
}

// The active palette is shared by the whole process. This test needs to find the default in place,
// and puts it back at the end with nullopt, because the tests below read active() and expect
// tidewell's colours.
TEST(PaletteActive, DefaultAndSet) {
  auto p = palette::active();
  EXPECT_EQ(p.theme->key, "tidewell");
  EXPECT_EQ(p.ansi[1], 0xc07070u);
  EXPECT_EQ(p.theme->background(), 0x0c0c10u);
  EXPECT_EQ(p.theme->foreground(), 0xe8e6e3u);
  EXPECT_EQ(p.mode, 2);

  const auto& nord = palette::theme("nord");
  palette::set_active(palette::Palette{&nord, nord.ansi(), 2});
  // Compares addresses: theme() and the active palette must refer to the same entry, not to equal
  // copies.
  EXPECT_EQ(palette::active().theme, &nord);
  EXPECT_FALSE(palette::active().same_as(p));
  palette::set_active(std::nullopt);
  EXPECT_TRUE(palette::active().same_as(p));
}

TEST(PaletteIndexColours, CubeGreyAndDefaults) {
  auto p = palette::active();
  struct Case {
    std::uint32_t index, want;
  };
  // From 16 to 231 the index is 16 + 36r + 6g + b with levels 0 to 5, so 196 = 16 + 36*5 is pure
  // red, and level 1 is 0x5f. From 232 the greys go up by 10 from 8: 255 gives 8 + 23*10 = 238 =
  // 0xee. Slot 257 is the background; 256 and the numbers past 257 give the foreground.
  const Case cases[] = {
      {0, 0x0c0c10},   {15, 0xe8e6e3},  {16, 0x000000},  {17, 0x00005f},  {21, 0x0000ff},
      {196, 0xff0000}, {231, 0xffffff}, {232, 0x080808}, {255, 0xeeeeee}, {256, 0xe8e6e3},
      {257, 0x0c0c10}, {258, 0xe8e6e3}, {268, 0xe8e6e3},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::index_colour(p, c.index), c.want) << c.index;

  SlotOverrides set;
  // Only slot 1 is set, so slot 2 must still come from the palette.
  set.set[1] = 0x123456;
  ColourTable table(p, set.lookup());
  EXPECT_EQ(table.index(1), 0x123456u);
  EXPECT_EQ(table.index(2), p.ansi[2]);
  EXPECT_EQ(table.index(9999), 0xe8e6e3u);
}

TEST(PaletteCellColours, Table) {
  const auto p = palette::active();  // tidewell: fg e8e6e3, bg 0c0c10
  SlotOverrides none;
  SlotOverrides dark_fg;  // the program set a dark default foreground (OSC 10)
  dark_fg.set[256] = 0x303030;
  // Slot 256 is left out, so the foreground with this set is still the theme's.
  SlotOverrides bg_set;  // and a default background (OSC 11)
  bg_set.set[257] = 0x405060;
  const auto& hc = palette::theme("high_contrast");
  const palette::Palette hc_palette{&hc, hc.ansi(), 2};

  const Colour def{};
  struct Case {
    const char* name;
    const palette::Palette* palette;
    const SlotOverrides* slots;
    Colour fg, bg;
    Attrs attrs;
    std::uint32_t want_fg, want_bg;
    // Inverse has no flag here: it is already worked into the two colours, and a flag as well
    // could swap them twice.
    std::uint16_t want_flags;
  };
  // Bold turns index 1 into 9 (d88888) and then brightens it; the results fit c + (255-c)*90/255,
  // so 0x88 = 136 becomes 178 = 0xb2. Dim fits 55 percent, rounded down and at least 12: 0xc8 =
  // 200 becomes 110 = 0x6e. Only the default foreground is lifted when dimming leaves it too dark:
  // 303030 gives 8c8c8c as the default but 1a1a1a as direct RGB. Inverse swaps the colours unless
  // the bar would not show; then the theme's foreground becomes the bar.
  const Case cases[] = {
      {"defaults", &p, &none, def, def, {}, 0xe8e6e3, D, 0},
      {"direct RGB unchanged",
       &p,
       &none,
       Colour::rgb(0x102030),
       Colour::rgb(0x405060),
       {},
       0x102030,
       0x405060,
       0},
      {"index colour", &p, &none, Colour::index(1), def, {}, 0xc07070, D, 0},
      {"bold takes the bright twin, brightened",
       &p,
       &none,
       Colour::index(1),
       def,
       {.bold = true},
       0xe5b2b2,
       D,
       frame::cell::kBold},  // d88888 brightened
      {"bold keeps 8 and above",
       &p,
       &none,
       Colour::index(9),
       def,
       {.bold = true},
       0xe5b2b2,
       D,
       frame::cell::kBold},
      {"bold brightens RGB",
       &p,
       &none,
       Colour::rgb(0x000000),
       def,
       {.bold = true},
       0x5a5a5a,
       D,
       frame::cell::kBold},
      {"dim", &p, &none, Colour::rgb(0xc8641e), def, {.dim = true}, 0x6e3710, D, frame::cell::kDim},
      {"dim never below 12",
       &p,
       &none,
       Colour::rgb(0x000a14),
       def,
       {.dim = true},
       0x0c0c0c,
       D,
       frame::cell::kDim},
      {"dim default foreground stays readable",
       &p,
       &dark_fg,
       def,
       def,
       {.dim = true},
       0x8c8c8c,
       D,
       frame::cell::kDim},
      {"dim dark RGB is not lifted",
       &p,
       &none,
       Colour::rgb(0x303030),
       def,
       {.dim = true},
       0x1a1a1a,
       D,
       frame::cell::kDim},
      {"dim light default", &p, &none, def, def, {.dim = true}, 0x7f7e7c, D, frame::cell::kDim},
      {"set default foreground", &p, &dark_fg, def, def, {}, 0x303030, D, 0},
      {"set default background", &p, &bg_set, def, def, {}, 0xe8e6e3, 0x405060, 0},
      {"inverse of defaults: background on foreground",
       &p,
       &none,
       def,
       def,
       {.inverse = true},
       0x0c0c10,
       0xe8e6e3,
       0},
      {"inverse over the default background: the theme background is the text",
       &p,
       &none,
       Colour::rgb(0xc0c0c0),
       def,
       {.inverse = true},
       0x0c0c10,
       0xc0c0c0,
       0},
      {"inverse swaps distant colours",
       &p,
       &none,
       Colour::rgb(0xff0000),
       Colour::rgb(0x0000ff),
       {.inverse = true},
       0x0000ff,
       0xff0000,
       0},
      {"inverse of near-equal bright colours: the theme's reverse look",
       &p,
       &none,
       Colour::rgb(0xf0f0f0),
       Colour::rgb(0xe0e0d0),
       {.inverse = true},
       0x0c0c10,
       0xe8e6e3,
       0},
      {"inverse of black text on a light background: a bar of the black would not show",
       &p,
       &none,
       Colour::rgb(0x101010),
       Colour::rgb(0xa0b0c0),
       {.inverse = true},
       0xa0b0c0,
       0xe8e6e3,
       0},
      {"inverse of dark grey text on blue keeps the grey bar",
       &p,
       &none,
       Colour::rgb(0x303030),
       Colour::rgb(0x2050c0),
       {.inverse = true},
       0x2050c0,
       0x303030,
       0},
      {"inverse of black on black: the theme's reverse look",
       &p,
       &none,
       Colour::rgb(0x101010),
       Colour::rgb(0x1b1b1b),
       {.inverse = true},
       0x0c0c10,
       0xe8e6e3,
       0},
      {"inverse with a default background set",
       &p,
       &bg_set,
       Colour::rgb(0xffffff),
       def,
       {.inverse = true},
       0x405060,
       0xffffff,
       0},
      {"(41,41,41) background becomes the marker",
       &p,
       &none,
       def,
       Colour::rgb(0x292929),
       {},
       0xe8e6e3,
       D,
       0},
      {"(42,41,41) background stays",
       &p,
       &none,
       def,
       Colour::rgb(0x2a2929),
       {},
       0xe8e6e3,
       0x2a2929,
       0},
      {"index background near black", &p, &none, def, Colour::index(0), {}, 0xe8e6e3, D, 0},
      {"high contrast inverse defaults",
       &hc_palette,
       &none,
       def,
       def,
       {.inverse = true},
       0x000000,
       0xffffff,
       0},
      {"flags",
       &p,
       &none,
       def,
       def,
       {.italic = true, .underline = true, .strike = true, .hidden = true},
       0xe8e6e3,
       D,
       frame::cell::kItalic | frame::cell::kUnderline | frame::cell::kStrike |
           frame::cell::kInvisible},
  };
  for (const Case& c : cases) {
    // The table reads overrides through a pointer into the locals above, which outlive it.
    ColourTable table(*c.palette, c.slots->lookup());
    frame::Cell got = table.paint(c.fg, c.bg, c.attrs);
    EXPECT_EQ(got.fg, c.want_fg) << c.name << std::hex << " got " << got.fg;
    EXPECT_EQ(got.bg, c.want_bg) << c.name << std::hex << " got " << got.bg;
    EXPECT_EQ(got.flags, c.want_flags) << c.name;
  }
}

// Inverse of a default cell must give real colours, not the default marker: the theme's background
// as text on a bar of its foreground. A new theme whose own two colours fell under the rules for
// close or dark colours would show up here.
TEST(PaletteCellColours, InverseShowsInEveryTheme) {
  const SlotOverrides none;
  for (const auto& theme : palette::themes()) {
    // Built directly, so the shared active palette stays as it is for other tests.
    const palette::Palette p{&theme, theme.ansi(), 2};
    ColourTable table(p, none.lookup());
    frame::Cell got = table.paint(Colour{}, Colour{}, Attrs{.inverse = true});
    EXPECT_EQ(got.fg, theme.background()) << theme.key;
    EXPECT_EQ(got.bg, theme.foreground()) << theme.key;
  }
}

}  // namespace
}  // namespace vsl_term
