// The servers list: organisations asked of real fake helpers and cached,
// the sign-in rule, the views of the chosen, held and old first servers,
// `seen` cleaning, and the `ombrels` command as screens and server pages
// get it.
#include "ombrels/list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "helper/copies.h"
#include "ombrels/commands.h"
#include "ombrels/last_orgs.h"
#include "ombrels/tests/temp_app.h"

namespace ombrels {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ombrels_test::eventually;
using ombrels_test::TempApp;

constexpr const char* kA = "https://a.example";
constexpr const char* kB = "https://b.example";


// A running fake helper for `home` whose run follows `scenario`.
class FakeHelper {
 public:
  // Writes the scenario, starts the helper and returns once it reports the state from its hello.
  // The variable is shared by the whole process, but a started run has its own copy, so a later
  // FakeHelper cannot change the scenario of this one.
  FakeHelper(TempApp& t, const std::string& name, const json& scenario) {
    const auto path = t.root / (name + ".json");
    std::ofstream(path) << scenario.dump();
    ::setenv("OMBREL_FAKE_SCENARIO", path.c_str(), 1);
    auto shipped = helper::Shipped::find_in(fs::path(std::getenv("OMBREL_FAKES")) / "ombrel",
                                            std::nullopt, "1.4.0");
    EXPECT_TRUE(shipped) << shipped.error();
    keeper.emplace(helper::Keeper::make(t.root / name, *shipped, t.app->log_file(),
                                        [](const json&) {}, helper::copy_installer()));
    keeper->start();
    // The scenario must contain hello.state: reading a missing key of a constant json object is
    // not allowed.
    const std::string state = scenario["hello"]["state"];
    EXPECT_TRUE(eventually([&] { return keeper->state().state == state; }));
  }
  ~FakeHelper() { keeper->stop(); }
  // Optional because it can only be built in the constructor body, after the scenario file and the
  // shipped program are known.
  std::optional<helper::Keeper> keeper;
};

json hello(const std::string& state) {
  return {{"event", "hello"}, {"state", state}, {"talk", 1}};
}

// A scenario whose helper reports that it is running and answers the "orgs" question with the
// given reply.
json orgs_answer(const json& reply) {
  return {{"hello", hello("running")}, {"answers", {{"orgs", {{"reply", reply}}}}}};
}

// The steps build on each other through the cache: the first helper fills it, the refusing ones
// must leave it alone, and the signed-out one empties it.
TEST(OrgsAndSignIn, AskedOfARunningHelperAndCached) {
  TempApp t;
  // The cache is reached without an app, so it outlives each TempApp, and another test in this
  // process may have filled it for the same origin.
  last_orgs::erase(kB);
  json many = json::array();
  many.push_back({{"id", 7}, {"name", "not a text id"}});
  for (int i = 0; i < 150; ++i)
    many.push_back({{"id", "o" + std::to_string(i)}, {"name", std::string(300, 'n')}});
  SeenOrgs seen{{kB, {{"s", "Seen"}}}};
  {
    // The block ends this helper before the next one starts.
    FakeHelper running(t, "running", orgs_answer({{"ok", true}, {"orgs", many}}));
    // Without asking, only what the pages saw counts.
    auto [orgs0, in0] = orgs_and_sign_in(seen, kB, "running", running.keeper, false);
    EXPECT_EQ(orgs0, (std::vector<prefs::Org>{{"s", "Seen"}}));
    auto [orgs, signed_in] = orgs_and_sign_in(seen, kB, "running", running.keeper, true);
    // Of the 151 entries given, the one with a number as its id is dropped and the rest are cut to
    // 100, which leaves o0 to o99. Names are cut from 300 to 200 characters.
    ASSERT_EQ(orgs.size(), 100u);
    EXPECT_EQ(orgs[0].id, "o0");
    EXPECT_EQ(orgs[99].id, "o99");
    EXPECT_EQ(orgs[0].name, std::string(200, 'n'));
    EXPECT_TRUE(signed_in);
    EXPECT_EQ(last_orgs::get(kB).size(), 100u);
  }
  // A helper that refuses, or answers no list: the cached list stands.
  for (const json& reply : {json{{"ok", false}, {"orgs", json::array()}}, json{{"ok", true}}}) {
    FakeHelper refusing(t, "refusing", orgs_answer(reply));
    auto [orgs, signed_in] = orgs_and_sign_in(seen, kB, "running", refusing.keeper, true);
    // 100 entries can only come from the cache, since the seen list has one.
    EXPECT_EQ(orgs.size(), 100u) << reply;
  }
  // A helper that is signed out drops the cache; the seen list shows.
  FakeHelper out(t, "out", {{"hello", hello("signed-out")}});
  auto [orgs, signed_in] = orgs_and_sign_in(seen, kB, "signed-out", out.keeper, true);
  EXPECT_EQ(orgs, (std::vector<prefs::Org>{{"s", "Seen"}}));
  // The helper says it is signed out, yet an organisation seen by the pages is enough to count as
  // signed in. With an empty seen list, the same helper gives false below.
  EXPECT_TRUE(signed_in);
  EXPECT_TRUE(last_orgs::get(kB).empty());
  auto [none, signed_in2] = orgs_and_sign_in({}, kB, "signed-out", out.keeper, true);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(signed_in2);
  // Another state: the cached list, which is empty now.
  EXPECT_TRUE(orgs_and_sign_in({}, kB, "starting", t.keeper(t.root / "s"), true).first.empty());
}

TEST(Seen, CleansAndWritesOnlyChanges) {
  TempApp t;
  std::vector<prefs::Org> given{{"ok-1", std::string(250, 'x')},
                                {std::string(65, 'a'), "long"},
                                {"under_score", "u"},
                                {"", "empty"},
                                {"é", "not ascii"},
                                {std::string(64, 'b'), "sixty-four"}};
  for (int i = 0; i < 120; ++i) given.push_back({"m" + std::to_string(i), "M"});
  auto cleaned = clean_orgs(given);
  // Ids that are empty, longer than 64 characters, or contain an underscore or a non-ASCII letter
  // are dropped. Two of the first six remain, then m0 to m119 follow, 122 in all, cut to 100. So
  // index 2 is m0 and index 99 is m97.
  ASSERT_EQ(cleaned.size(), 100u);
  EXPECT_EQ(cleaned[0], (prefs::Org{"ok-1", std::string(200, 'x')}));
  EXPECT_EQ(cleaned[1].id, std::string(64, 'b'));
  EXPECT_EQ(cleaned[99].id, "m97");

  seen(*t.app, kB, {{"o", "O"}});
  EXPECT_EQ(t.app->prefs().load().seen_orgs.at(kB), (std::vector<prefs::Org>{{"o", "O"}}));
  struct stat before {};
  ASSERT_EQ(::stat(t.app->prefs().path().c_str(), &before), 0);
  seen(*t.app, kB, {{"o", "O"}, {"bad_id", "x"}});  // cleans to what is stored
  seen(*t.app, "https://c.example", {});            // nothing stored, nothing given
  struct stat after {};
  ASSERT_EQ(::stat(t.app->prefs().path().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // every save is a new file renamed in
  // An empty list removes the stored entry altogether instead of leaving an empty one under the
  // origin.
  seen(*t.app, kB, {});
  EXPECT_EQ(t.app->prefs().load().seen_orgs.count(kB), 0u);
}

TEST(List, ChosenThenHeldThenTheOldSignIn) {
  TempApp t;
  t.app->set_origin(kA);
  server::ServerFile file;
  file.name = "Alpha";
  t.app->server_file.set(file);
  TempApp::write(t.app->home() / "machine.json", R"({"machine": "m-1", "name": "Desk"})");
  TempApp::write(t.app->home() / "cards" / "c1" / "x", "");
  t.hold(kB);
  const auto b_home = t.app->others.get()[0].keeper.home();
  TempApp::write(b_home / "machine.json", R"({"machine": "m-2", "name": "Desk B"})");
  // Worktrees are counted one level below the folder that groups them: r/w1 and r/w2 make 2, while
  // r itself does not count.
  TempApp::write(b_home / "worktrees" / "r" / "w1" / "x", "");
  TempApp::write(b_home / "worktrees" / "r" / "w2" / "x", "");
  t.app->prefs().edit([](prefs::Prefs& p) { p.seen_orgs[kB] = {{"o", "O"}}; });

  auto views = list(*t.app, false);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].origin, kA);
  EXPECT_EQ(views[0].name, "Alpha");
  EXPECT_TRUE(views[0].first);
  // No keeper was set for the chosen server, and that shows as "stopped".
  EXPECT_EQ(views[0].helper, "stopped");
  EXPECT_EQ(views[0].computer, (prefs::Computer{"m-1", "Desk"}));
  EXPECT_EQ(views[0].folders, 1u);
  EXPECT_EQ(views[1].origin, kB);
  EXPECT_EQ(views[1].name, "held https://b.example");
  EXPECT_FALSE(views[1].first);
  EXPECT_EQ(views[1].helper, "service");
  EXPECT_EQ(views[1].computer, (prefs::Computer{"m-2", "Desk B"}));
  EXPECT_EQ(views[1].orgs, (std::vector<prefs::Org>{{"o", "O"}}));
  EXPECT_EQ(views[1].folders, 2u);

  // The home has no config.json yet, so there is no old sign-in to show.
  EXPECT_FALSE(old_first_view(*t.app));
  TempApp::write(t.app->home() / "config.json", R"({"webUrl": "https://old.example:8443/x"})");
  auto old = old_first_view(*t.app);
  ASSERT_TRUE(old);
  // The origin keeps the port but loses the path /x; the name is the same without its scheme.
  EXPECT_EQ(old->origin, "https://old.example:8443");
  EXPECT_EQ(old->name, "old.example:8443");
  EXPECT_EQ(old->helper, "old-sign-in");
  EXPECT_TRUE(old->signed_in);
  // The old sign-in lives in the same home as the chosen server, so both views show the same
  // computer and folder count.
  EXPECT_EQ(old->computer, (prefs::Computer{"m-1", "Desk"}));
  EXPECT_EQ(old->folders, 1u);
  // Comparing the text fixes the order of the keys as well as their names and values.
  EXPECT_EQ(to_json(*old).dump(),
            R"({"origin":"https://old.example:8443","name":"old.example:8443","first":false,)"
            R"("here":false,"helper":"old-sign-in","computer":{"id":"m-1","name":"Desk"},)"
            R"("orgs":[],"signedIn":true,"working":0,"folders":1})");
}

// One call of a page command, its answer waited for.
class Call final : public desktop_main::Call {
 public:
  // Kept apart from the call and shared with it, because the reply owns the call and may destroy
  // it before the test has read the result.
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::pair<bool, json>> value;
  };
  Call(desktop_main::Caller caller, std::shared_ptr<Answer> answer)
      : caller_(std::move(caller)), answer_(std::move(answer)) {}
  std::string_view command() const override { return "ombrels"; }
  const json* payload() const override { return &payload_; }
  desktop_main::Caller caller() const override { return caller_; }
  std::shared_ptr<app::App> app_state() const override { return nullptr; }
  std::optional<desktop_main::Channel> channel(std::string_view, std::uint32_t) const override {
    return std::nullopt;
  }
  void answer(bool ok, json value) override {
    // The answer may come from another thread, so the value is set and announced under the lock
    // that ask() waits with.
    std::lock_guard lock(answer_->mutex);
    answer_->value.emplace(ok, std::move(value));
    answer_->cv.notify_all();
  }

 private:
  desktop_main::Caller caller_;
  std::shared_ptr<Answer> answer_;
  json payload_ = json::object();
};

std::pair<bool, json> ask(app::App& app, desktop_main::Caller caller) {
  auto answer = std::make_shared<Call::Answer>();
  ombrels(caller, app, desktop_main::Reply(std::make_unique<Call>(caller, answer)));
  std::unique_lock lock(answer->mutex);
  // The condition is checked before sleeping, so an answer given during the command itself is not
  // missed. After 20 seconds without one, the caller gets false and "no answer".
  answer->cv.wait_for(lock, 20s, [&] { return answer->value.has_value(); });
  return answer->value.value_or(std::pair{false, json("no answer")});
}

TEST(OmbrelsCommand, ScreensAndServerPagesSeeDifferentLists) {
  TempApp t;
  t.app->set_origin(kA);
  TempApp::write(t.app->home() / "machine.json", R"({"machine": "m-1", "name": "Desk"})");
  TempApp::write(t.app->home() / "cards" / "c1" / "x", "");
  TempApp::write(t.app->home() / "config.json", R"({"webUrl": "https://old.example"})");
  t.hold(kB);

  auto [ok, screens] = ask(*t.app, {"main", "main", "app://localhost/index.html"});
  ASSERT_TRUE(ok) << screens;
  // The chosen server, the held one and the old sign-in, in that order.
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_EQ(screens[0]["folders"], 1);
  EXPECT_EQ(screens[0]["helper"], "stopped");
  EXPECT_EQ(screens[2]["helper"], "old-sign-in");
  EXPECT_EQ(screens[2]["origin"], "https://old.example");

  // The window labels are the same as in the call before; only the page's address differs, and it
  // decides which list is given.
  auto [ok2, page] = ask(*t.app, {"main", "main", "https://b.example/board"});
  ASSERT_TRUE(ok2) << page;
  ASSERT_EQ(page.size(), 2u);  // no old sign-in for server pages
  EXPECT_EQ(page[0]["origin"], kA);
  // "here" marks the server whose page is asking. For the others, the helper's state, the computer
  // and the folder count are blanked: the chosen server's 1 folder shows as 0.
  EXPECT_EQ(page[0]["here"], false);
  EXPECT_EQ(page[0]["helper"], "");
  EXPECT_TRUE(page[0]["computer"].is_null());
  EXPECT_EQ(page[0]["folders"], 0);
  EXPECT_EQ(page[1]["here"], true);
  EXPECT_EQ(page[1]["helper"], "service");
  EXPECT_EQ(page[1]["working"], 0);

  // This address belongs to neither the chosen nor the held server, so the request is refused.
  auto [ok3, refused] = ask(*t.app, {"page-1", "page-1", "https://elsewhere.example/"});
  EXPECT_FALSE(ok3);
  EXPECT_EQ(refused, "Only the app's own screens may ask this.");
}

}  // namespace
}  // namespace ombrels
