/*
 * Checks how the app finds what it knows about a server from its origin: its keeper, the copy of
 * its file, and the computer's identity there. The tests set up a throwaway app with a chosen
 * origin, held servers or both, then read the lookups back. The chosen server's data sits in the
 * app itself (`keeper`, `server_file`), the held ones' in the `others` list in the order they were
 * held. The last test counts the card folders in a home.
 */
#include "app/lookups.h"

#include <gtest/gtest.h>

#include "ombrels/tests/temp_app.h"

namespace app {
namespace {

using ombrels_test::TempApp;
namespace fs = std::filesystem;

server::ServerFile file(const std::string& name, const std::string& api) {
  server::ServerFile f;
  f.name = name;
  f.api = api;
  return f;
}

TEST(Known, ChosenFirstThenHeldInOrder) {
  TempApp t;
  EXPECT_TRUE(known(*t.app).empty());
  t.hold("https://b.example");
  t.hold("https://c.example");
  EXPECT_EQ(known(*t.app), (std::vector<std::string>{"https://b.example", "https://c.example"}));
  t.app->set_origin("https://a.example");
  EXPECT_EQ(known(*t.app), (std::vector<std::string>{"https://a.example", "https://b.example",
                                                     "https://c.example"}));
  EXPECT_TRUE(is_other(*t.app, "https://b.example"));
  EXPECT_FALSE(is_other(*t.app, "https://a.example"));
  EXPECT_FALSE(is_other(*t.app, "https://b.example/"));
}

TEST(KeeperFor, TheChosenOriginNeverFallsBackToTheList) {
  TempApp t;
  t.app->set_origin("https://a.example");
  t.hold("https://a.example");
  t.hold("https://b.example");
  // `a.example` is held too, yet while the app's own keeper is unset the answer is none rather
  // than the held entry's keeper.
  EXPECT_FALSE(keeper_for(*t.app, "https://a.example"));
  auto first = t.keeper(t.root / ".ombrel");
  t.app->keeper.set(first);
  ASSERT_TRUE(keeper_for(*t.app, "https://a.example"));
  EXPECT_TRUE(keeper_for(*t.app, "https://a.example")->same(first));
  auto b = keeper_for(*t.app, "https://b.example");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->same(t.app->others.get()[1].keeper));
  EXPECT_FALSE(keeper_for(*t.app, "https://c.example"));
}

TEST(FileFor, CopiesAndApiOrigins) {
  TempApp t;
  t.app->set_origin("https://a.example");
  t.hold("https://b.example", file("B", "https://db.b.example/rest"));
  t.hold("https://c.example");
  t.hold("https://d.example", file("D", "not a web address at all ::"));
  EXPECT_FALSE(file_for(*t.app, "https://a.example"));
  EXPECT_EQ(file_for(*t.app, "https://b.example")->name, "B");
  EXPECT_FALSE(file_for(*t.app, "https://c.example"));
  EXPECT_FALSE(file_for(*t.app, "https://x.example"));
  t.app->server_file.set(file("A", "http://127.0.0.1:54321"));
  // The chosen server's API origin comes first. Of the held ones, B's loses its `/rest` path,
  // while C without a file and D with an unreadable address add nothing.
  EXPECT_EQ(api_origins(*t.app),
            (std::vector<std::string>{"http://127.0.0.1:54321", "https://db.b.example"}));
}

TEST(TakeFile, NamesTheHeldServerOrOnlyLogs) {
  TempApp t;
  t.hold("https://b.example");
  take_file(*t.app, "https://b.example", file("Bee", "https://db.example"));
  EXPECT_EQ(t.app->others.get()[0].name, "Bee");
  take_file(*t.app, "https://gone.example", file("Gone", ""));
  // The newline in the origin must reach the log escaped, or the text after it would start a line
  // of its own. The failed read also leaves the file taken before in place.
  take_file(*t.app, "https://b.example\nforged line",
            std::unexpected(server::Reach{server::Reach::NotOmbrel{}}));
  EXPECT_EQ(t.app->others.get()[0].file->name, "Bee");
  EXPECT_NE(t.log().find(" ombrels: https://b.example\\nforged line: NotOmbrel\n"),
            std::string::npos)
      << t.log();
}

TEST(ComputerFor, ByWhereTheServerIsHeld) {
  TempApp t;
  const std::string machine = R"({"machine": "m-1", "name": "Desk"})";
  t.app->set_origin("https://a.example");
  TempApp::write(t.root / ".ombrel" / "machine.json", R"({"machine": "m-a", "name": "A"})");
  EXPECT_EQ(computer_for(*t.app, "https://a.example"), (prefs::Computer{"m-a", "A"}));
  // Held: from its keeper's home.
  t.hold("https://b.example");
  TempApp::write(t.root / "home-0" / "machine.json", machine);
  EXPECT_EQ(computer_for(*t.app, "https://b.example"), (prefs::Computer{"m-1", "Desk"}));
  // Only listed: from its sibling home; neither held nor listed: none.
  TempApp::write(t.root / ".ombrel-c.example" / "machine.json", machine);
  // This home has a machine file as well, so the empty answer for d comes from its not being
  // listed, not from a missing file.
  TempApp::write(t.root / ".ombrel-d.example" / "machine.json", machine);
  t.app->prefs().edit([](prefs::Prefs& p) { p.others.push_back({"https://c.example", "C"}); });
  EXPECT_EQ(computer_for(*t.app, "https://c.example"), (prefs::Computer{"m-1", "Desk"}));
  EXPECT_FALSE(computer_for(*t.app, "https://d.example"));
}

TEST(CardFolders, CountsCardsAndWorktrees) {
  TempApp t;
  fs::path home = t.root / "h";
  EXPECT_EQ(card_folders(home), 0u);
  for (const char* f : {"worktrees/a/x", "worktrees/a/y", "worktrees/b/z", "cards/c"})
    fs::create_directories(home / f);
  TempApp::write(home / "cards" / "plain", "x");
  TempApp::write(home / "worktrees" / "a" / "plain", "x");
  TempApp::write(home / "worktrees" / "file", "x");
  fs::create_directory_symlink(home / "cards" / "c", home / "cards" / "link");
  // Three worktrees (a/x, a/y, b/z), the card c and the link to it, which counts as a folder, make
  // 5. The plain files add nothing.
  EXPECT_EQ(card_folders(home), 5u);
}

}  // namespace
}  // namespace app
