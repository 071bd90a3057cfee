// The layout file: documents read by table, the exact text of a first save,
// a file that does not read kept rather than written over, and saves made
// one at a time.
#include <gtest/gtest.h>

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
