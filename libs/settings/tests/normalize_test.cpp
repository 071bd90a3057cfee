/*
 * Checks how normalize turns any JSON value into complete, valid settings, and how cursor_code
 * reads the result. The tests go from single keys to whole objects and then to profiles, where the
 * active name depends on the list that survives. Expected values are mostly spelled out, so a
 * changed default or limit fails here.
 */
#include "settings/normalize.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vsl_settings::normalize;

// One row: the key is normalised alone in an object and its value compared with the one wanted.
struct Case {
  const char* key;
  json given;
  json want;
};

TEST(SettingsNormalize, BringsEachKnownKeyToAValidValue) {
  // Whole numbers are clamped to 10 through 36, so 9 becomes 10 and 37 becomes 36, but other
  // values give the default 14. That includes 2e1, which JSON parsing makes a floating-point
  // number, and 9223372036854775808, which is one too large for a signed 64-bit integer. Notice
  // positions naming a centre move to a corner, as "top-center" does to "top-right", while an
  // unknown word gives "bottom-left".
  const Case cases[] = {
      {"font_face", "  Menlo \u00a0", "Menlo"},
      {"font_face", " \t", "GohuFont uni14 Nerd Font Mono"},
      {"font_face", 5, "GohuFont uni14 Nerd Font Mono"},
      {"font_size_px", 9, 10},
      {"font_size_px", 37, 36},
      {"font_size_px", -4, 10},
      {"font_size_px", 20, 20},
      {"font_size_px", 14.5, 14},
      {"font_size_px", json::parse("2e1"), 14},
      {"font_size_px", "16", 14},
      {"font_size_px", json::parse("9223372036854775808"), 14},
      {"font_size_px", json::parse("9223372036854775807"), 36},
      {"cursor", " Bar ", "bar"},
      {"cursor", "UNDERLINE", "underline"},
      {"cursor", "beam", "block"},
      {"ui_theme", "Y2K", "y2k"},
      {"ui_theme", "dracula", "neutral"},
      {"ui_mode", " Light", "light"},
      {"ui_mode", nullptr, "dark"},
      {"animate_unfocused", false, false},
      {"animate_unfocused", 0, true},
      {"restore_sessions", "false", true},
      {"notice_position", "Center", "bottom-right"},
      {"notice_position", "top-center", "top-right"},
      {"notice_position", "center-left", "bottom-left"},
      {"notice_position", "bottom-center", "bottom-right"},
      {"notice_position", "TOP-LEFT", "top-left"},
      {"notice_position", "middle", "bottom-left"},
      {"ui_text_size", "XXXL", "xxxl"},
      {"ui_text_size", "huge", "xl"},
  };
  for (const auto& c : cases) {
    json out = normalize(json{{c.key, c.given}});
    EXPECT_EQ(out[c.key], c.want) << c.key << " = " << c.given.dump();
  }
}

TEST(SettingsNormalize, FillsDefaultsKeepsForeignKeysAndDropsRetiredOnes) {
  json out = normalize(json{{"theme", "x"}, {"shell_ansi_map", {1}}, {"other_tool", {{"a", 1}}}});
  json want = {
      {"active_profile", "Default"}, {"animate_unfocused", true},
      {"cursor", "block"},           {"font_face", "GohuFont uni14 Nerd Font Mono"},
      {"font_size_px", 14},          {"notice_position", "bottom-left"},
      {"other_tool", {{"a", 1}}},    {"profiles", vsl_settings::default_profiles()},
      {"restore_sessions", true},    {"ui_mode", "dark"},
      {"ui_text_size", "xl"},        {"ui_theme", "neutral"},
  };
  EXPECT_EQ(out, want);
  // A value that is not an object is treated like an empty one.
  EXPECT_EQ(normalize(json::array({1, 2})), normalize(json::object()));
  // The list is spelled out here because the comparison above takes it from default_profiles() and
  // would not notice a change to it.
  EXPECT_EQ(
      vsl_settings::default_profiles().dump(),
      R"([{"name":"Default"},{"name":"Zsh","shell":"/bin/zsh"},{"name":"Bash","shell":"/bin/bash"}])");
}

TEST(SettingsNormalize, ProfilesKeepTheFirstOfEachNameAndActiveMatchesIgnoringCase) {
  json in = {{"profiles", json::array({{{"name", " zsh "}, {"cwd", "~"}},
                                       {{"name", "ZSH"}, {"shell", "/bin/zsh"}},
                                       {{"name", ""}},
                                       {{"name", "  "}},
                                       {{"shell", "/bin/sh"}},
                                       5})},
             {"active_profile", "Zsh"}};
  json out = normalize(in);
  // The first entry wins whole: the shell of the later "ZSH" is not merged into it. Entries with
  // an empty, blank or missing name are dropped, as is the 5, which is not an object.
  EXPECT_EQ(out["profiles"], json::array({{{"name", "zsh"}, {"cwd", "~"}}}));
  // The active name takes the spelling used in the list.
  EXPECT_EQ(out["active_profile"], "zsh");

  json none = normalize(json{{"profiles", json::array()}, {"active_profile", "Fish"}});
  // An empty list is replaced by the default profiles, and as "Fish" is not among them the active
  // name becomes "Default".
  EXPECT_EQ(none["profiles"], vsl_settings::default_profiles());
  EXPECT_EQ(none["active_profile"], "Default");
  EXPECT_EQ(normalize(json{{"active_profile", "bash"}})["active_profile"], "Bash");
  // The active name is not trimmed, unlike the names in the list, so the leading space prevents a
  // match.
  EXPECT_EQ(normalize(json{{"active_profile", " bash"}})["active_profile"], "Default");
  // Duplicates are found by full lower-casing; the active name only by ASCII case.
  json greek =
      normalize(json{{"profiles", json::array({{{"name", "\u0394"}}, {{"name", "\u03b4"}}})},
                     {"active_profile", "\u03b4"}});
  EXPECT_EQ(greek["profiles"].size(), 1u);
  // The lower-case delta does not match the capital one by ASCII case, so the active name falls
  // back to the profile that is left.
  EXPECT_EQ(greek["active_profile"], "\u0394");
}

TEST(SettingsCursorCode, ComparesTheStoredWordExactly) {
  EXPECT_EQ(vsl_settings::cursor_code(json{{"cursor", "block"}}), 1);
  EXPECT_EQ(vsl_settings::cursor_code(json{{"cursor", "underline"}}), 2);
  EXPECT_EQ(vsl_settings::cursor_code(json{{"cursor", "bar"}}), 3);
  // Any word but the exact lower-case ones gives the block code 1, so settings must be normalised
  // first: " Bar " then becomes "bar" and gives 3.
  EXPECT_EQ(vsl_settings::cursor_code(json{{"cursor", "Bar"}}), 1);
  EXPECT_EQ(vsl_settings::cursor_code(json::object()), 1);
  EXPECT_EQ(vsl_settings::cursor_code(normalize(json{{"cursor", " Bar "}})), 3);
}

}  // namespace
