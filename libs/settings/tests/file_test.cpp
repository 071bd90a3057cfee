/*
 * Checks the settings file on disk: the exact bytes saved, seeding from an older file, what an
 * update writes and refuses to write, and where the environment places the file. The file tests
 * work in the fixture's temporary folder and compare whole file texts, so a stray default or a
 * changed layout shows up. The path tests change the environment of the whole process, so their
 * steps build on one another and must keep their order.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "settings/io.h"
#include "settings/meta.h"
#include "settings/normalize.h"
#include "settings/paths.h"
#include "settings/store.h"

namespace {

using nlohmann::json;
using namespace vsl_settings;
using settings_test::SettingsDir;
namespace fs = std::filesystem;

TEST_F(SettingsDir, SaveWritesSortedTwoSpaceJsonWithAFinalNewline) {
  // The keys are given out of order and come back sorted by byte value, which puts "B" before "a".
  // Of the special characters, the tab, quote, backslash and U+0001 stay escaped, while U+007F, é
  // and U+2028 are written as plain UTF-8.
  json value = json::parse(R"({"zeta":[],"b":{},"a":{"y":[1,{"k":"v"}],"x":true},
                               "q":"tab\tquote\" slash/ back\\ \u0001 del\u007f é \u2028","B":null,"n":-3})");
  ASSERT_TRUE(save_to(file, value));
  EXPECT_EQ(read(file),
            "{\n"
            "  \"B\": null,\n"
            "  \"a\": {\n"
            "    \"x\": true,\n"
            "    \"y\": [\n"
            "      1,\n"
            "      {\n"
            "        \"k\": \"v\"\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"b\": {},\n"
            "  \"n\": -3,\n"
            "  \"q\": \"tab\\tquote\\\" slash/ back\\\\ \\u0001 del\x7f \xc3\xa9 \xe2\x80\xa8\",\n"
            "  \"zeta\": []\n"
            "}\n");
  EXPECT_EQ(entries(), 1u);  // the temporary file was renamed into place
  ASSERT_TRUE(save_to(file, json::object()));
  EXPECT_EQ(read(file), "{}\n");
}

TEST_F(SettingsDir, SaveCreatesFoldersAndReportsAFailedRename) {
  fs::path deep = dir / "a" / "b" / "config.json";
  // Neither "a" nor "a/b" exists yet; saving has to make both.
  ASSERT_TRUE(save_to(deep, json{{"k", 1}}));
  EXPECT_EQ(read(deep), "{\n  \"k\": 1\n}\n");

  fs::path blocked = dir / "taken";
  fs::create_directories(blocked / "inside");  // a non-empty folder cannot be renamed over
  auto failed = save_to(blocked, json::object());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("taken"), std::string::npos);
  // A failed save must clean up after itself too, so no temporary file may be left beside the
  // target.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(SettingsDir, LoadNeverFailsAndSeedsAMissingFileFromTheOlderOne) {
  // Nothing there: all defaults, and no file is made.
  EXPECT_EQ(load_from(file, older), normalize(json::object()));
  EXPECT_FALSE(fs::exists(file));

  // Only the older file: it is normalised, written as the settings file and returned.
  put(older, R"({"cursor":" BAR ","theme":"old"})");
  json seeded = load_from(file, older);
  EXPECT_EQ(seeded["cursor"], "bar");
  // Seeding stores the full normalised settings, defaults included, whereas an update stores just
  // the keys it was given.
  EXPECT_EQ(read(file), serialize(seeded));

  // A settings file that is not an object: defaults, and neither file is touched.
  for (const char* bad : {"[1,2]", "not json {", ""}) {
    // The older file from the previous step is still there with its "bar" cursor. Getting plain
    // defaults therefore also shows that a damaged settings file is not seeded from it.
    put(file, bad);
    EXPECT_EQ(load_from(file, older), normalize(json::object())) << bad;
    EXPECT_EQ(read(file), bad);
  }
}

TEST_F(SettingsDir, UpdateWritesOnlyTheKeysGivenInNormalForm) {
  put(file, R"({"theme":"x","shell_ansi_map":{},"other.tool":{"keep":[1,2]}})");
  // The size 50 is above the limit, so 36 is both returned and stored. The two retired keys leave
  // the file although the patch does not name them.
  auto got = update_at(file, older, json{{"font_size_px", 50}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, normalize(json{{"font_size_px", 36}, {"other.tool", {{"keep", {1, 2}}}}}));
  EXPECT_EQ(read(file),
            "{\n"
            "  \"font_size_px\": 36,\n"
            "  \"other.tool\": {\n"
            "    \"keep\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  }\n"
            "}\n");

  // "profiles" alone also writes "active_profile", normalised against the new list.
  got = update_at(file, older,
                  json{{"profiles", {{{"name", " fish "}, {"shell", "/usr/bin/fish"}}}}});
  ASSERT_TRUE(got);
  json stored = json::parse(read(file));
  EXPECT_EQ(stored["profiles"], json::parse(R"([{"name":"fish","shell":"/usr/bin/fish"}])"));
  EXPECT_EQ(stored["active_profile"], "fish");
  // The four are font_size_px, other.tool, profiles and active_profile; defaults for the remaining
  // settings are returned but not stored.
  EXPECT_EQ(stored.size(), 4u);

  // A patch that is not an object changes nothing.
  std::string before = read(file);
  got = update_at(file, older, json::array({1}));
  ASSERT_TRUE(got);
  // The settings are still returned in full, from the file as it stands, because update_at leaves
  // before it saves.
  EXPECT_EQ((*got)["font_size_px"], 36);
  EXPECT_EQ(read(file), before);

  // An unknown key is written verbatim.
  got = update_at(file, older, json{{"zz", {{"raw", " X "}}}});
  // The spaces and the capital in " X " survive, as normalising has no rule for this key.
  EXPECT_EQ(json::parse(read(file))["zz"], json({{"raw", " X "}}));
}

TEST_F(SettingsDir, EmptyUpdateCreatesAnEmptyObjectOrDropsRetiredKeys) {
  // With neither file present there is nothing to seed, so the empty object that update_at starts
  // from is what gets saved, without any defaults.
  ASSERT_TRUE(update_at(file, older, json::object()));
  EXPECT_EQ(read(file), "{}\n");
  put(file, R"({"shell_ansi_map":1,"theme":2,"cursor":"bar"})");
  ASSERT_TRUE(update_at(file, older, json::object()));
  EXPECT_EQ(read(file), "{\n  \"cursor\": \"bar\"\n}\n");
}

TEST_F(SettingsDir, UpdateNeverOverwritesAFileItCannotRead) {
  Store store(file, older);
  // A truncated object, valid JSON of the wrong type, and bytes that are not UTF-8. Each must fail
  // before the save, and the store must not remember a result for it.
  for (const char* bad : {"{\"cursor\": \"bar\",", "[\"a\"]", "\xff\xfe"}) {
    put(file, bad);
    auto got = store.update(json{{"cursor", "underline"}});
    ASSERT_FALSE(got) << bad;
    EXPECT_NE(got.error().find(file.string()), std::string::npos) << got.error();
    EXPECT_NE(got.error().find("not changed"), std::string::npos) << got.error();
    EXPECT_EQ(read(file), bad);
    EXPECT_FALSE(store.last_known());
  }
}

TEST(SettingsPaths, FollowTheEnvironment) {
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("VSL_CONFIG_DIR", "/cfg", 1);
  ::setenv("HOME", "/home/pat", 1);
  EXPECT_EQ(path(), "/cfg/config.json");
  EXPECT_EQ(dir_named(), "/cfg/go-velsar");
  ::setenv("VSL_CONFIG_DIR", "", 1);
  // An empty VSL_CONFIG_DIR counts as unset, so the standard folder under HOME takes over.
  EXPECT_EQ(path(), "/home/pat/.config/velsar/config.json");
  EXPECT_EQ(standard_folder(), fs::path("/home/pat/.config/velsar"));
  EXPECT_EQ(dir_named(), "/home/pat/Library/Application Support/velsar");
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(path(), "/xdg/velsar/config.json");
  // XDG_CONFIG_HOME moves the settings file but not the older folder, which still follows HOME.
  EXPECT_EQ(dir_named(), "/home/pat/Library/Application Support/velsar");
  ::setenv("LOCALAPPDATA", "/local", 1);
  // LOCALAPPDATA wins although XDG_CONFIG_HOME is still set.
  EXPECT_EQ(path(), "/local/velsar/config.json");
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(standard_folder(), std::nullopt);
  EXPECT_EQ(path(), fs::temp_directory_path() / "velsar" / "config.json");
  // Without HOME the older folder falls back to the settings file's own folder, here the temporary
  // one.
  EXPECT_EQ(dir_named(), fs::temp_directory_path() / "velsar");
  ::setenv("HOME", "/home/pat", 1);
  ::setenv("VSL_CONFIG_DIR", "/cfg/\xff", 1);
  json m = meta();
  // The byte 0xff is not valid UTF-8 and could not be dumped as JSON, so it appears as U+FFFD,
  // encoded as ef bf bd.
  EXPECT_EQ(m["path"], "/cfg/\xef\xbf\xbd/config.json");
  EXPECT_EQ(m.size(), 14u);
  EXPECT_EQ(m["font_min"], 10);
  EXPECT_EQ(m["text_size_labels"]["l"], "Standard");
  ::unsetenv("VSL_CONFIG_DIR");
}

}  // namespace

// Settings an older build kept in the macOS folder are taken over once: the
// first load writes them into the XDG folder, and later changes stay there.
TEST(SettingsPaths, OlderSettingsMoveIntoTheXdgFolderOnce) {
  // The process id keeps runs at the same time apart, and anything left by an earlier run with the
  // same id is removed first.
  auto home = fs::temp_directory_path() / ("settings-home-" + std::to_string(::getpid()));
  fs::remove_all(home);
  auto old_dir = home / "Library" / "Application Support" / "velsar";
  fs::create_directories(old_dir);
  { std::ofstream(old_dir / "config.json") << R"({"cursor":"bar"})"; }
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("VSL_CONFIG_DIR");
  ::setenv("XDG_CONFIG_HOME", (home / "xdg").c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(path(), home / "xdg" / "velsar" / "config.json");
  // Both paths are worked out here, so the store does not depend on later changes to the
  // environment.
  auto store = std::make_shared<Store>(path(), dir_named() / "config.json");
  EXPECT_EQ(store->load()["cursor"], "bar");
  EXPECT_TRUE(fs::exists(home / "xdg" / "velsar" / "config.json"));
  ASSERT_TRUE(store->update(json{{"cursor", "underline"}}));
  { std::ofstream(old_dir / "config.json") << R"({"cursor":"block"})"; }
  // The older file now says "block", but the settings file exists and is read first, so the
  // update's "underline" stands.
  EXPECT_EQ(store->load()["cursor"], "underline");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  fs::remove_all(home);
}
