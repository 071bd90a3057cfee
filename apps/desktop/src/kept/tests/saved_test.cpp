// The layout file: documents read by table, the exact text of a first save,
// a file that does not read kept rather than written over (each one aside),
// what is written read back whatever the pages stored, what cut-short saves
// left, and saves made one at a time.
#include <gtest/gtest.h>

#include "base/file.h"

#include "kept/saved.h"
#include "support.h"

namespace {

using namespace kept_test;

TEST(LayoutDocuments, ReadByTheTable) {
  kept::Saved defaults;
  kept::Saved with_owner;
  with_owner.owners[4294967295u] = "drawer";
  struct Case {
    const char* doc;
    bool valid;
    std::optional<kept::Saved> expect;
  } cases[] = {
      {"{}", true, defaults},
      {" {\"owners\":{}} \n", true, defaults},
      {"{\"owners\":{\"4294967295\":\"drawer\"}}", true, with_owner},
      {"{\"owners\":{\"4294967295\":\"drawer\"},\"extra\":[1,{\"a\":2}]}", true, with_owner},
      {"{\"workspace\":null}", true, defaults},
      {"{\"owners\":{},\"owners\":{}}", false, {}},
      {"{\"owners\":{\"abc\":\"drawer\"}}", false, {}},
      {"{\"owners\":{\"-1\":\"drawer\"}}", false, {}},
      {"{\"owners\":{\"07\":\"drawer\"}}", false, {}},
      {"{\"owners\":{\"4294967296\":\"drawer\"}}", false, {}},
      {"{\"owners\":{\"7\":3}}", false, {}},
      {"{\"drawer\":{}}", false, {}},
      {"{\"drawer\":{\"open\":true}}", false, {}},
      {"{\"left\":{\"3\":{\"program\":null}}}", false, {}},
      {"{\"carried\":[1]}", false, {}},
      {"{} x", false, {}},
      {"[]", false, {}},
  };
  for (const auto& c : cases) {
    auto read = kept::read_saved(c.doc);
    EXPECT_EQ(read.has_value(), c.valid) << c.doc;
    if (read && c.expect) {
      EXPECT_TRUE(*read == *c.expect) << c.doc;
    }
  }
}

TEST(LayoutDocuments, WriteAndReadBack) {
  kept::Saved s;
  s.owners[4294967295u] = "card https://one.test c1";
  s.layouts["drawer"] = json{{"split", json::array({1, 2})}};
  s.drawer = {true, false};
  s.folders["card https://one.test c1"] = "/srv/c1";
  s.left[9] = {"the card", std::nullopt};
  s.workspace = json{{"tabs", 2}};
  s.carried = {"m1", "m2"};
  auto text = kept::write_saved(s);
  EXPECT_NE(text.find("\"4294967295\":\"card https://one.test c1\""), std::string::npos);
  auto back = kept::read_saved(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == s);
  EXPECT_EQ(kept::write_saved({}),
            "{\"owners\":{},\"layouts\":{},\"drawer\":{\"open\":false,\"full\":false},\"folders\":{},"
            "\"left\":{},\"workspace\":null,\"carried\":[]}");
}

class LayoutFile : public KeptTest {};

TEST_F(LayoutFile, FirstSaveWritesTheDefaultsAndASaveBeforeAnyReadWritesNothing) {
  kept::save(*app);
  EXPECT_FALSE(fs::exists(keeper / "ombrel.json"));
  kept::with_saved(*app, [](kept::Saved&) {});
  kept::save(*app);
  EXPECT_EQ(slurp(keeper / "ombrel.json"),
            "{\"owners\":{},\"layouts\":{},\"drawer\":{\"open\":false,\"full\":false},\"folders\":{},"
            "\"left\":{},\"workspace\":null,\"carried\":[]}");
  EXPECT_EQ(fs::status(keeper).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(keeper / "ombrel.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A value `levels` arrays deep around one number.
json nested(std::size_t levels) {
  json v = 1;
  for (std::size_t i = 0; i < levels; ++i) {
    json outer = json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

// Pages may store layouts and workspaces of any depth; what is saved must
// read back at the next start, the owners, drawer and carried list with it.
TEST_F(LayoutFile, WhatIsSavedReadsBackHoweverDeepThePagesNested) {
  struct Case {
    std::size_t layout, workspace;
    bool layout_kept, workspace_kept;
  } cases[] = {
      {kept::kMostLayoutNesting, kept::kMostWorkspaceNesting, true, true},
      {kept::kMostLayoutNesting + 1, kept::kMostWorkspaceNesting + 1, false, false},
      {70, 3, false, true},
      {3, 5000, true, false},
  };
  for (const auto& c : cases) {
    kept::forget_saved_for_tests();
    fs::remove(keeper / "ombrel.json");
    const auto before = log().size();
    kept::with_saved(*app, [&](kept::Saved& s) {
      s.owners[4] = "card https://one.test c1";
      s.layouts["drawer"] = json{{"tabs", 1}};
      s.layouts["card https://one.test c1"] = nested(c.layout);
      s.drawer = {true, true};
      s.workspace = json{{"version", 1}, {"deep", nested(c.workspace - 1)}};
      s.carried = {"m1"};
    });
    kept::save(*app);
    auto back = kept::read_saved(slurp(keeper / "ombrel.json"));
    ASSERT_TRUE(back) << c.layout << "/" << c.workspace << ": " << back.error();
    EXPECT_EQ(back->owners.at(4), "card https://one.test c1");
    EXPECT_EQ(back->layouts.at("drawer"), (json{{"tabs", 1}}));
    EXPECT_EQ(back->layouts.contains("card https://one.test c1"), c.layout_kept) << c.layout;
    EXPECT_EQ(back->workspace.has_value(), c.workspace_kept) << c.workspace;
    EXPECT_EQ(back->drawer, (kept::Drawer{true, true}));
    EXPECT_EQ(back->carried, std::vector<std::string>{"m1"});
    // This run keeps what the next one reads, and says what it left out.
    EXPECT_TRUE(kept::with_saved(*app, [&](kept::Saved& s) { return s == *back; }));
    const auto said = log().substr(before);
    EXPECT_EQ(said.find("kept: the layout of card https://one.test c1 nests too deeply to be read back; it is not kept") !=
                  std::string::npos,
              !c.layout_kept)
        << said;
    EXPECT_EQ(said.find("kept: the workspace nests too deeply to be read back; it is not kept") != std::string::npos,
              !c.workspace_kept)
        << said;
  }
}

// Saves cut short by a killed app leave their temporary files; the first
// read of the next run removes them and nothing else.
TEST_F(LayoutFile, TheFirstReadRemovesTemporariesACutShortSaveLeft) {
  fs::create_directories(keeper);
  spit(keeper / "ombrel.json", "{\"owners\":{\"5\":\"drawer\"}}");
  for (const char* name : {".ombrel.json.q1W2e3", ".ombrel.json.R4t5Y6"}) spit(keeper / name, "{\"own");
  spit(keeper / "5.json", "{}");
  EXPECT_TRUE(kept::owned(*app, "drawer", 5));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(keeper)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"5.json", "ombrel.json", "ombrel.json.lock"}));
}

TEST_F(LayoutFile, AnExtraKeyIsReadAndDroppedAtTheNextSave) {
  spit(keeper / "ombrel.json", "{\"owners\":{\"5\":\"drawer\"},\"extra\":true}");
  EXPECT_TRUE(kept::owned(*app, "drawer", 5));
  kept::save(*app);
  EXPECT_EQ(slurp(keeper / "ombrel.json").find("extra"), std::string::npos);
  EXPECT_NE(slurp(keeper / "ombrel.json").find("\"5\":\"drawer\""), std::string::npos);
}

// A layout the person had is never replaced by what a run that could not
// read it knows: the first save moves it aside.
TEST_F(LayoutFile, AFileThatDoesNotReadIsKeptAsideNotWrittenOver) {
  const std::string broken = "{\"owners\":{\"5\":\"drawer\"},\"owners\":{}}";
  spit(keeper / "ombrel.json", broken);
  EXPECT_FALSE(kept::owned(*app, "drawer", 5));
  own(8, "drawer");
  kept::save(*app);
  EXPECT_EQ(slurp(keeper / "ombrel.json.unread"), broken);
  EXPECT_NE(slurp(keeper / "ombrel.json").find("\"8\":\"drawer\""), std::string::npos);
  EXPECT_NE(log().find("kept: the terminals' layout did not read; it is kept as ombrel.json.unread"),
            std::string::npos);
  // Once kept aside, later saves write the layout as usual.
  own(9, "drawer");
  kept::save(*app);
  EXPECT_EQ(slurp(keeper / "ombrel.json.unread"), broken);
  EXPECT_NE(slurp(keeper / "ombrel.json").find("\"9\":\"drawer\""), std::string::npos);

  // A later run that finds another broken file keeps it beside the first.
  const std::string again = "{\"drawer\":{}}";
  spit(keeper / "ombrel.json", again);
  kept::forget_saved_for_tests();
  EXPECT_FALSE(kept::owned(*app, "drawer", 9));
  kept::save(*app);
  EXPECT_EQ(slurp(keeper / "ombrel.json.unread"), broken);
  EXPECT_EQ(slurp(keeper / "ombrel.json.unread-2"), again);
  EXPECT_NE(log().find("kept: the terminals' layout did not read; it is kept as ombrel.json.unread-2"),
            std::string::npos);
  EXPECT_TRUE(kept::read_saved(slurp(keeper / "ombrel.json")));
}

// Many threads changing and saving at once: the file ends as the record in
// memory ends, whatever order the saves ran in.
TEST_F(LayoutFile, SavesLandOneAtATimeSoTheNewestWins) {
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 20; ++i) {
        kept::with_saved(*app, [&](kept::Saved& s) { s.owners[t * 100 + i] = "drawer"; });
        kept::save(*app);
      }
    });
  for (auto& t : threads) t.join();
  auto on_disk = kept::read_saved(slurp(keeper / "ombrel.json"));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->owners.size(), 160u);
}

TEST_F(LayoutFile, TheFolderRefusedIsLogged) {
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "link");
  ::setenv("OMBREL_KEEPER_DIR", (root / "link").c_str(), 1);
  kept::with_saved(*app, [](kept::Saved&) {});
  kept::save(*app);
  EXPECT_NE(log().find("kept: the folder: keeper: " + (root / "link").string() +
                       " is not a folder of this user's"),
            std::string::npos);
}

}  // namespace
