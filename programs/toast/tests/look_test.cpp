// The look configuration, palettes, options and how commands change them.
#include <gtest/gtest.h>

#include <cmath>

#include "config/config.h"
#include "protocol/apply.h"

namespace toast {
namespace {

using config::Config;
using config::Palette;

TEST(Palette, BuiltInLightResolves) {
  Palette p = Palette::light().resolved();
  EXPECT_EQ(p.mark, 0xFFA2ACB9u);
  EXPECT_EQ(p.hover_fill, 0xFFECECEEu);
  EXPECT_EQ(p.secondary_fill, 0xFFF3F3F4u);
  EXPECT_EQ(p.primary_fill, 0xFF2563EBu);
  EXPECT_EQ(p.primary_hover, 0xFF2258CEu);
  EXPECT_EQ(p.primary_text, 0xFFFFFFFFu);
  EXPECT_EQ(p.tint, 0xFFFFFFFFu);
  // This is the contrast of the primary button's own text and fill, white on 0xFF2563EB.
  EXPECT_NEAR(config::contrast(0xFFFFFFFF, 0xFF2563EB), 5.17, 0.01);
  // Resolving must be idempotent, so a palette can pass through it again without its shades
  // drifting.
  EXPECT_EQ(p.resolved(), p);
}

TEST(Palette, DarkDefaultsAndRederivation) {
  EXPECT_EQ(Palette::dark().resolved(), Palette::dark());
  // An empty palette resolves to the dark one, so dark supplies the values for unset colours.
  EXPECT_EQ(Palette{}.resolved(), Palette::dark());
  auto d = protocol::apply(protocol::PaletteCmd{}, Palette::dark(), "dark");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mark, 0xFF66686Cu);
  EXPECT_EQ(d->hover_fill, 0xFF242525u);
  EXPECT_EQ(d->secondary_fill, 0xFF1D1E1Fu);
  EXPECT_EQ(d->primary_hover, 0xFF66B7FDu);
  EXPECT_EQ(d->primary_text, 0xFF111213u);
  Palette no_bg = Palette::light();
  // Zero means unset here, and the fallback is the dark background even though the other colours
  // are light.
  no_bg.background = 0;
  EXPECT_EQ(no_bg.resolved().background, 0xFF111213u);
  // The ratio runs from 1 for equal colours to 21 for black on white, (1 + 0.05) / (0 + 0.05), and
  // does not depend on argument order.
  EXPECT_DOUBLE_EQ(config::contrast(0xFF000000, 0xFFFFFFFF), 21);
  EXPECT_DOUBLE_EQ(config::contrast(0xFF123456, 0xFF123456), 1);
  EXPECT_DOUBLE_EQ(config::contrast(0xFF2563EB, 0xFF0F172A), config::contrast(0xFF0F172A, 0xFF2563EB));
}

TEST(Palette, CommandRefusalsInOrder) {
  protocol::PaletteCmd warn;
  warn.accent = protocol::AccentsCmd{};
  // The three-digit short form is refused, and the message gives the full path: palette, group,
  // field.
  warn.accent->warn = "#fff";
  EXPECT_EQ(protocol::apply(warn, Palette::light(), "light").error(),
            "light.accent.warn: not a #rrggbb colour");
  protocol::PaletteCmd two;
  // Both fields are bad, but just the first one checked is reported, and muted comes before
  // border.
  two.muted = "#zzzzzz";
  two.border = "x";
  EXPECT_EQ(protocol::apply(two, Palette::dark(), "dark").error(), "dark.muted: not a #rrggbb colour");
  protocol::PaletteCmd info;
  info.accent = protocol::AccentsCmd{};
  // The primary button takes its fill from the info accent, so changing the accent recolours the
  // button.
  info.accent->info = "#15803d";
  EXPECT_EQ(protocol::apply(info, Palette::light(), "light")->primary_fill, 0xFF15803Du);
}

TEST(Config, NormalizedRepairsAndPrefix) {
  Config d = Config{}.normalized();
  EXPECT_EQ(d.light, Palette::light().resolved());
  EXPECT_EQ(d.dark, Palette::dark());
  EXPECT_EQ(d.normalized(), d);

  struct Case {
    const char* app;
    const char* name;
    const char* prefix;
  } names[] = {{"  Build  ", "Build", "build: toast: "}, {"TOAST", "TOAST", "toast: "}, {"   ", "Toast", "toast: "}};
  // Names are trimmed and a blank one becomes "Toast". The prefix puts the lower-cased name before
  // "toast: ", except when that name is itself "toast", which would otherwise appear twice.
  for (const auto& c : names) {
    Config x;
    x.app_name = c.app;
    x = x.normalized();
    EXPECT_EQ(x.app_name, c.name);
    EXPECT_EQ(x.log_prefix(), c.prefix);
  }

  struct Num {
    double radius, want_radius, glass, want_glass;
  } nums[] = {{30, 24, 0.6, 0.6}, {-3, 0, 0, 1}, {7.5, 7.5, 1, 1}, {NAN, 0, 1.5, 1}, {0, 0, NAN, 1}};
  // The radius is held within 0 to 24, and NaN becomes 0. Glass goes to 1 for zero, NaN or
  // anything above 1, so zero does not mean fully clear.
  for (const auto& n : nums) {
    Config x;
    x.corner_radius = n.radius;
    x.glass = n.glass;
    x = x.normalized();
    EXPECT_EQ(x.corner_radius, n.want_radius);
    EXPECT_EQ(x.glass, n.want_glass);
  }

  config::Motion m;
  m.depth = 9;
  // One NaN discards the whole curve for the default, since the other three numbers make no curve
  // alone.
  m.ease = {0.5, NAN, 0.5, 1};
  // The x values, first and third, are clamped to 0 to 1, while the y of 2 stays, because a y
  // above 1 is what makes a curve overshoot.
  m.fade_ease = {1.4, 2, -1, 1};
  m.shown = 0;
  // A zero fade distance becomes the default 260, unlike `shown`, which is raised to the smallest
  // valid value.
  m.swipe_fade = 0;
  m.rubber = 2;
  m = m.normalized();
  EXPECT_EQ(m.depth, 8u);
  EXPECT_EQ(m.ease, (config::Bezier{0.2, 0.9, 0.25, 1.15}));
  EXPECT_EQ(m.fade_ease, (config::Bezier{1, 2, 0, 1}));
  EXPECT_EQ(m.shown, 1u);
  EXPECT_EQ(m.swipe_fade, 260);
  EXPECT_EQ(m.rubber, 1);
}

TEST(Config, ConfigureBuildsOnItsBase) {
  protocol::ConfigureCmd c;
  c.app_name = std::string(70, 'a');
  // The limit comes from the same command: 100 shown is cut to the new max_cards of 50. The
  // 70-letter name is cut to 64.
  c.shown = 100;
  c.max_cards = 50;
  auto x = protocol::apply(c, Config{});
  ASSERT_TRUE(x);
  EXPECT_EQ(x->app_name.size(), 64u);
  EXPECT_EQ(x->motion.shown, 50u);
  EXPECT_EQ(x->motion.max_cards, 50u);

  protocol::ConfigureCmd bad;
  bad.light = protocol::PaletteCmd{};
  // The valid light colour does not rescue the command; one bad field in either palette refuses it
  // all.
  bad.light->background = "#ffffff";
  bad.dark = protocol::PaletteCmd{};
  bad.dark->border = "nope";
  EXPECT_EQ(protocol::apply(bad, Config{}).error(), "dark.border: not a #rrggbb colour");

  protocol::ConfigureCmd light;
  light.scheme = protocol::SchemeName::Light;
  protocol::ConfigureCmd radius;
  radius.corner_radius = 8;
  // The second command sets just the radius, so the scheme chosen by the first must survive.
  auto both = protocol::apply(radius, *protocol::apply(light, Config{}));
  EXPECT_EQ(both->scheme, config::Scheme::Light);
  EXPECT_EQ(both->corner_radius, 8);
}

TEST(Options, SetOptionsChecksCornerThenVolume) {
  protocol::OptionsCmd c;
  // Both fields are bad and the corner is reported first. A command's corner must match exactly,
  // whereas normalized() below accepts the same spelling and lower-cases it.
  c.corner = "Top-Right";
  c.volume = NAN;
  EXPECT_EQ(protocol::apply(c, note::Options{}).error(),
            "corner: one of top-right, bottom-right, top-left, bottom-left");
  c.corner.reset();
  EXPECT_EQ(protocol::apply(c, note::Options{}).error(), "volume: a number from 0 to 1");
  c.corner = "bottom-left";
  // Out-of-range numbers are clamped, 2 to 1 and -0.5 to 0; NaN has no nearest bound, so the
  // command refuses it.
  c.volume = 2;
  auto o = protocol::apply(c, note::Options{});
  EXPECT_EQ(o->corner, "bottom-left");
  EXPECT_EQ(o->volume, 1);
  c.volume = -0.5;
  EXPECT_EQ(protocol::apply(c, note::Options{})->volume, 0);

  note::Options n;
  n.volume = NAN;
  n.corner = "Top-Right";
  EXPECT_EQ(n.normalized().volume, 0.6);
  EXPECT_EQ(n.normalized().corner, "top-right");
}

}  // namespace
}  // namespace toast
