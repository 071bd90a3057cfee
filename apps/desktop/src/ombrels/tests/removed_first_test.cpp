// `removed-first.json`: what the file may say, when it counts, and taking
// such a removal in at start-up.
#include "ombrels/removed_first.h"

#include <gtest/gtest.h>

#include "ombrels/tests/temp_app.h"

namespace ombrels {
namespace {

namespace fs = std::filesystem;
using ombrels_test::TempApp;

// Each row gives a file text and the address it must yield, with none for a text that does not
// name exactly one. The object form may carry unknown keys, but a repeated "web" is refused rather
// than settled by the first or last value. The array form must hold exactly one item. White space
// after the value passes, while further text or a second value does not.
TEST(RemovedWeb, ParseCases) {
  struct Row {
    const char* text;
    std::optional<std::string> web;
  };
  const Row rows[] = {
      {R"({"web": "https://a.example"})", "https://a.example"},
      {R"( {"at": 3, "web": "https://a.example", "x": [1]} )", "https://a.example"},
      {R"(["https://a.example"])", "https://a.example"},
      {"{\"web\": \"https://a.example\"}\n\t ", "https://a.example"},
      {R"({})", std::nullopt},
      {R"({"web": "https://a.example", "web": "https://b.example"})", std::nullopt},
      {R"({"web": 3})", std::nullopt},
      {R"({"web": null})", std::nullopt},
      {R"(["https://a.example", "https://b.example"])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"web": "https://a.example"} x)", std::nullopt},
      {R"({"web": "https://a.example"}{})", std::nullopt},
      {R"("https://a.example")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(removed_web(r.text), r.web) << r.text;
}

// Starts from a record that yields a removal, then changes one condition at a time on a copy of
// it, so each none has a single cause.
TEST(RemovedByCommand, OnlyForTheChosenServerNotBesideWithAnotherListed) {
  TempApp t;
  const auto home = t.app->home();
  prefs::Prefs p;
  p.server = "https://a.example";
  p.others = {{"https://b.example", "B"}, {"https://c.example", "C"}};
  EXPECT_EQ(removed_by_command(home, p), std::nullopt);  // no file
  TempApp::write(home / kRemovedFirst, R"({"web": "https://A.example/app"})");
  // The removed server comes first, then the one to take its place, which is the front entry of
  // `others`.
  auto pair = std::pair<std::string, std::string>{"https://a.example", "https://b.example"};
  EXPECT_EQ(removed_by_command(home, p), pair);

  auto beside = p;
  beside.first_beside = true;
  EXPECT_EQ(removed_by_command(home, beside), std::nullopt);
  auto alone = p;
  alone.others.clear();
  EXPECT_EQ(removed_by_command(home, alone), std::nullopt);
  auto other = p;
  other.server = "https://c.example";
  EXPECT_EQ(removed_by_command(home, other), std::nullopt);
  // The home is still signed in to it: the helper's removal did not happen there.
  TempApp::write(home / "config.json", R"({"webUrl": "https://a.example"})");
  EXPECT_EQ(removed_by_command(home, p), std::nullopt);
  // Without this the signed-in home would already give none, and the bad address below would go
  // untested.
  fs::remove(home / "config.json");
  TempApp::write(home / kRemovedFirst, R"({"web": "not an address"})");
  EXPECT_EQ(removed_by_command(home, p), std::nullopt);
  EXPECT_TRUE(fs::exists(home / kRemovedFirst));  // never deleted here
}

// Follows one removal through the stored preferences, the log and the file, then checks a second
// one that must change nothing.
TEST(TakeCommandRemoval, MovesTheFirstServerOnAndDeletesTheFile) {
  TempApp t;
  const auto home = t.app->home();
  t.app->prefs().edit([](prefs::Prefs& p) {
    p.server = "https://a.example";
    p.others = {{"https://b.example", "B"}};
  });
  TempApp::write(home / kRemovedFirst, R"(["https://a.example"])");
  take_command_removal(*t.app);
  auto p = t.app->prefs().load();
  EXPECT_EQ(p.server, "https://b.example");
  EXPECT_TRUE(p.first_beside);
  EXPECT_TRUE(p.others.empty());
  // The home is queued with `whole` false, so only the removed server's own files in it are to go,
  // not the folder.
  EXPECT_EQ(p.to_forget, (std::vector<prefs::Forget>{{home.string(), false}}));
  EXPECT_FALSE(fs::exists(home / kRemovedFirst));
  EXPECT_NE(t.log().find("https://b.example is the app's first Ombrel from now on"),
            std::string::npos);

  // Ignored while the first server is beside: the file stays.
  TempApp::write(home / kRemovedFirst, R"(["https://b.example"])");
  // The first removal used up `others`. With a new entry there and a file naming the current
  // server, `first_beside` is the one reason left to ignore the file.
  t.app->prefs().edit([](prefs::Prefs& p) { p.others = {{"https://c.example", "C"}}; });
  take_command_removal(*t.app);
  EXPECT_EQ(t.app->prefs().load().server, "https://b.example");
  EXPECT_TRUE(fs::exists(home / kRemovedFirst));
}

}  // namespace
}  // namespace ombrels
