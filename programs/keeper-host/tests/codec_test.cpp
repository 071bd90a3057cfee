// The host's JSON: palettes read from the configuration and requests, and
// the messages and reply values written from the pane's records.
#include <gtest/gtest.h>

#include "keeper-host/codec.h"
#include "keeper-host/config.h"

namespace {

using nlohmann::json;
using vsl_keeper_host::codec::palette_of;
using vsl_term::palette::keeper::Palette;
using vsl_term::palette::keeper::Rgb;

// Entry i is {i, i + 1, i + 2}, so the last one is {15, 16, 17}. The differing numbers make a
// swapped channel or a shifted index show up.
json sixteen() {
  json a = json::array();
  for (int i = 0; i < 16; ++i) a.push_back({i, i + 1, i + 2});
  return a;
}

// A complete, valid palette. The tests below change or remove one key of it, so a refusal can be
// put down to that key.
json palette_object() {
  return {{"dark", false},  {"ansi16", sixteen()},     {"bg", {1, 2, 3}},
          {"fg", {4, 5, 6}}, {"panel", {7, 8, 9}}, {"accent", {10, 11, 12}}};
}

// `base` is taken by value, so the caller's object is not changed.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}

json without(json base, const std::string& key) {
  base.erase(key);
  return base;
}

TEST(PaletteOf, ReadsEveryColour) {
  auto p = palette_of(palette_object());
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->dark);
  EXPECT_EQ(p->bg, (Rgb{1, 2, 3}));
  EXPECT_EQ(p->fg, (Rgb{4, 5, 6}));
  EXPECT_EQ(p->panel, (Rgb{7, 8, 9}));
  EXPECT_EQ(p->accent, (Rgb{10, 11, 12}));
  for (std::uint8_t i = 0; i < 16; ++i) EXPECT_EQ(p->ansi16[i], (Rgb{i, std::uint8_t(i + 1), std::uint8_t(i + 2)}));
}

TEST(PaletteOf, ShortAnsiIsPaddedWithBlackAndLongAnsiCut) {
  json eight = json::array();
  for (int i = 0; i < 8; ++i) eight.push_back({200, 100, 50});
  // Eight colours are given: entries 0 to 7 keep them and 8 to 15 become {0, 0, 0}.
  auto p = palette_of(with(palette_object(), "ansi16", eight));
  ASSERT_TRUE(p);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p->ansi16[i], (Rgb{200, 100, 50})) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(p->ansi16[i], (Rgb{0, 0, 0})) << i;

  json long_one = sixteen();
  // This is the seventeenth element, past the sixteen that are read, so even a text there does not
  // spoil the palette.
  long_one.push_back("not a colour");  // never looked at
  EXPECT_TRUE(palette_of(with(palette_object(), "ansi16", long_one)));
  EXPECT_TRUE(palette_of(with(palette_object(), "ansi16", json::array())));
}

TEST(PaletteOf, ColoursKeepTheirLowBitsAndIgnoreExtraElements) {
  // 256 + 7 = 263 keeps its low eight bits, 7, and 511 keeps 255. The text and the -1 come after
  // the third element and are ignored, although a negative number among the first three refuses
  // the palette.
  auto p = palette_of(with(palette_object(), "bg", {256 + 7, 511, 0, "extra", -1}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bg, (Rgb{7, 255, 0}));
}

TEST(PaletteOf, AnythingMalformedRefusesTheWholePalette) {
  json bad_ansi = sixteen();
  // Index 15 is the last entry that is read, so its missing third number must refuse the palette,
  // unlike the bad seventeenth element above.
  bad_ansi[15] = {1, 2};
  const json cases[] = {
      with(palette_object(), "accent", {1, 2}),  // two numbers only
      with(palette_object(), "fg", {1, -2, 3}),
      with(palette_object(), "panel", {1, 2.5, 3}),
      with(palette_object(), "bg", "#ffffff"),
      with(palette_object(), "dark", 1),
      with(palette_object(), "ansi16", bad_ansi),
      with(palette_object(), "ansi16", json::object()),
      without(palette_object(), "dark"),
      without(palette_object(), "ansi16"),
      without(palette_object(), "accent"),
      json::array(),
      json("palette"),
  };
  // The dump names the failing case, as the loop gives no other hint.
  for (const auto& c : cases) EXPECT_FALSE(palette_of(c)) << c.dump();
}

TEST(KeeperConfig, TheKeeperBuildWithPreambleAndPalette) {
  // `parse` takes text, not a JSON value, hence the dump.
  auto c = vsl_keeper_host::config::parse(
      json{{"preamble", "Restored\r\n"}, {"palette", palette_object()}}.dump());
  EXPECT_TRUE(c.pane.keeper);
  EXPECT_EQ(c.pane.preamble, "Restored\r\n");
  ASSERT_TRUE(c.palette);
  EXPECT_EQ(c.palette->accent, (Rgb{10, 11, 12}));

  // Unusable input is not an error: each unreadable field is left unset and the pane is still a
  // keeper one. In the last case the palette lacks its colours and the preamble is a number, so
  // both are dropped.
  for (const char* text : {"", "[1]", R"({"palette":{"dark":true},"preamble":7})"}) {
    auto d = vsl_keeper_host::config::parse(text);
    EXPECT_TRUE(d.pane.keeper) << text;
    EXPECT_FALSE(d.pane.preamble) << text;
    EXPECT_FALSE(d.palette) << text;
  }
}

TEST(KeeperMessages, SubmitOutcomes) {
  using K = vsl_term::pane::SubmitResult::Kind;
  // "n" is written for Queued alone; the other kinds carry a 0 that must not reach the wire.
  const std::pair<vsl_term::pane::SubmitResult, const char*> cases[] = {
      {{K::Blank, 0}, R"({"kind":"blank"})"},
      {{K::Sent, 0}, R"({"kind":"sent"})"},
      {{K::Queued, 32}, R"({"kind":"queued","n":32})"},
      {{K::Busy, 0}, R"({"kind":"busy"})"},
  };
  // Comparing the dumped text also checks the order of the keys, which comparing parsed objects
  // would not.
  for (const auto& [result, text] : cases) EXPECT_EQ(vsl_keeper_host::codec::submit_json(result).dump(), text);
}

TEST(KeeperMessages, ShellImageAndPlacementsInWireOrder) {
  // The initializer follows the struct's field order, which is not the wire order: the folder and
  // the 3 come first here, but "integrated" leads the message.
  vsl_term::pane::out::Shell shell{"/w", 3, true, false, true};
  EXPECT_EQ(vsl_keeper_host::codec::shell_json(shell).dump(),
            R"({"t":"shell","integrated":true,"cwd":"/w","program":false,"prompts":3,"pending":true})");

  // The explicit length 3 keeps the zero byte in the string. The bytes fb ff 00 split into the
  // six-bit values 62, 63, 60 and 0, which are "+/8A" in base64, so the data also shows that the
  // alphabet with "+" and "/" is used.
  vsl_term::images::ImageData image{9, "kitty 4", std::nullopt, 32, 2, 1, true, std::string("\xfb\xff\x00", 3)};
  EXPECT_EQ(vsl_keeper_host::codec::image_json(image).dump(),
            R"({"t":"img","id":9,"name":"kitty 4","path":null,"format":32,"w":2,"h":1,"z":true,"data":"+/8A"})");
  image.path = "/tmp/a.png";
  EXPECT_EQ(vsl_keeper_host::codec::image_json(image)["path"], "/tmp/a.png");

  EXPECT_EQ(vsl_keeper_host::codec::placements_json({}).dump(), R"({"t":"imgpos","list":[]})");
  // Each placement goes out as a bare array of eleven values without keys, so their order is the
  // whole format. Negative values keep their sign, and two equal placements are both listed.
  vsl_term::images::Shown shown{7, -2, 5, 10, 3, -1, true, 1, 2, 30, 40};
  EXPECT_EQ(vsl_keeper_host::codec::placements_json({shown, shown}).dump(),
            R"({"t":"imgpos","list":[[7,-2,5,10,3,-1,true,1,2,30,40],[7,-2,5,10,3,-1,true,1,2,30,40]]})");
}

}  // namespace
