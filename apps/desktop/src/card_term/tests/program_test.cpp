// Which helper runs a card's `open`: the one the app keeps for the card's
// server, the chosen one or another held one, or, when the background
// service keeps the helpers, the one its status file names for that server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/app.h"
#include "front/front.h"
#include "helper/tests/support.h"
#include "front/service.h"
#include "identity/homes.h"
#include "card_term/program.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct ProgramTest : ::testing::Test {
  helper_test::Place place;
  std::shared_ptr<app::App> app;
  void SetUp() override {
    ::unsetenv("OMBREL_HOME");
    fs::create_directories(place.root / "app");
    app = std::make_shared<app::App>(
        app::Facts{.handle = nullptr, .home = place.home, .data_dir = place.root / "app",
                   .log_file = place.root / "app" / "ombrel-app.log", .version = "1.2.3", .build = "1.2.3"},
        std::vector<json>{});
    app->set_origin("https://a.example");
    // The tests rest on three servers: a.example is the app's chosen one, b.example is held among
    // the others with its own keeper, and c.example is never added, so it plays the stranger.
    app->others.with([&](std::vector<app::Other>& all) {
      all.push_back(app::Other{.file = std::nullopt, .origin = "https://b.example", .name = "B",
                               .keeper = helper::Keeper::service(place.home, place.log, {})});
    });
  }
  // The flag is global and outlives the fixture. Left set, it would send the test of the app's own
  // keepers down the service's path.
  void TearDown() override { front::BY_SERVICE = false; }
  void status(const json& ombrels) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
    fs::create_directories(place.home);
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a test asks for a program. The directory is made first because opening a stream does
    // not create it.
    std::ofstream(place.home / "front.json") << json{{"at", now}, {"ombrels", ombrels}}.dump();
  }
};

TEST_F(ProgramTest, TheServiceNamesTheHelperOfTheChosenAndOfAnotherHeldServer) {
  front::BY_SERVICE = true;
  // The chosen server is listed under the key "first", not under its origin, while another server
  // is listed under its origin. An entry may give a single program, which becomes a command of one
  // word, or a whole command with its arguments.
  status({{{"key", "first"}, {"program", "/opt/ombrel"}},
          {{"key", "https://b.example"}, {"command", {"/opt/ombrel-b", "--quiet"}}}});
  auto first = card_term::helper_program(*app, "https://a.example");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->command, std::vector<std::string>{"/opt/ombrel"});
  // The chosen server's helper runs with no added environment; another server's helper must be
  // pointed at its own home. The entry for b.example names no home, so the one derived from its
  // origin is expected below.
  EXPECT_TRUE(first->env.empty());

  auto other = card_term::helper_program(*app, "https://b.example");
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->command, (std::vector<std::string>{"/opt/ombrel-b", "--quiet"}));
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(other->env, (Env{{"OMBREL_HOME", identity::home_for(place.home, "https://b.example").string()},
                             {"OMBREL_REAL_HOME", "1"}}));

  auto stranger = card_term::helper_program(*app, "https://c.example");
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), "This Ombrel is not one this app holds.");
}

TEST_F(ProgramTest, TheServiceEntrysHomeIsTakenAndItsSilenceIsTheAnswer) {
  front::BY_SERVICE = true;
  status({{{"key", "https://b.example"}, {"program", "/opt/ombrel-b"}, {"home", "/homes/b"}}});
  auto other = card_term::helper_program(*app, "https://b.example");
  ASSERT_TRUE(other) << other.error();
  // A home named in the entry wins over the derived one. Reading the front relies on OMBREL_HOME
  // being the first pair.
  EXPECT_EQ(other->env.front(), (std::pair<std::string, std::string>{"OMBREL_HOME", "/homes/b"}));
  // The status file has no "first" entry here. The answer is then an error, with no fallback to a
  // helper kept by the app.
  auto first = card_term::helper_program(*app, "https://a.example");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), front::kNotKeptYet);
}

// The service flag is off here, so the lookup goes by the app's own keepers. An unknown server is
// refused with a different text than in service mode, which tells the two paths apart.
TEST_F(ProgramTest, TheAppKeepsAHelperForEachHeldServer) {
  EXPECT_TRUE(card_term::keeper_for(*app, "https://b.example"));
  EXPECT_FALSE(card_term::keeper_for(*app, "https://c.example"));
  auto stranger = card_term::helper_program(*app, "https://c.example");
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), "The helper is not run by this app.");
}

}  // namespace
