// The front door run from the fake helper: its hello, the routed keepers'
// keys, its environment, the fall-back to own helpers and the requests that
// need a running front door.
#include "front/front.h"

#include <gtest/gtest.h>

#include "app/lookups.h"
#include "front/tests/front_app.h"
#include "helper/copies.h"
#include "identity/homes.h"

namespace {

using namespace front_test;
constexpr const char* kA = "http://127.0.0.1:1";
constexpr const char* kB = "http://127.0.0.1:2";

class Front : public FrontApp {};

// Returns a marker, not an empty string, for a name that is not in the list, so a variable handed
// over empty still differs from one not handed over. The table of cases below uses the same
// marker.
std::string value(const helper::Env& env, const std::string& name) {
  for (const auto& [k, v] : env)
    if (k == name) return v;
  return "<absent>";
}

TEST_F(Front, TheFakesFrontModeSaysHelloWithAFrontDoorNumber) {
  make_app();
  ASSERT_TRUE(front::start_as(app_, false));
  EXPECT_TRUE(logged("front: started the front door; it keeps every Ombrel's helper"));
  // HELLO is polled because start_as returns without promising that the door has already spoken.
  ASSERT_TRUE(eventually([] { return front::HELLO.load(); }));
  EXPECT_TRUE(logged("front: the front door answers (?)"));
  // Read without polling: this relies on the fake recording its start before it says hello.
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0]["argv"], (nlohmann::json{"front", "--app"}));
  // Asked again in the same mode, the running front door is kept.
  EXPECT_TRUE(front::start_as(app_, false));
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(Front, AHelloWithABuildIsLoggedWithIt) {
  scenario({{"hello", {{"event", "hello"}, {"front", 2}, {"build", "1.4.0 (b7)"}}}});
  make_app();
  ASSERT_TRUE(front::start_as(app_, false));
  EXPECT_TRUE(logged("front: the front door answers (1.4.0 (b7))"));
  EXPECT_TRUE(front::HELLO);
  EXPECT_FALSE(front::FALLBACK);
}

TEST_F(Front, RoutedKeepersSendTheirServersKeyAndTakeItsState) {
  // Each item of "say" is a whole line as text, hence the dump() of the object.
  scenario({{"say",
             {nlohmann::json{{"event", "ombrel"},
                             {"key", kB},
                             {"helper", {{"state", "running"}, {"version", "9"}}},
                             {"program", "/opt/ombrel-b"}}
                  .dump()}}});
  // The fixture's clock stands still unless a test advances it. This test advances nothing, so it
  // takes the real clock and waits measured on it can run out.
  make_app([](app::Facts& f) { f.clock = &base::SystemClock::instance(); });
  hold_saved(kB, "Bee");
  app_->set_origin(kA);
  // This keeper is built on the app's own home and has no route. The checks on `other` below find
  // kB's own home and a route, which shows that start_as puts a new keeper in its place.
  app_->others.with([&](std::vector<app::Other>& others) {
    others.push_back({std::nullopt, kB, "Bee",
                      helper::Keeper::service(app_->home(), app_->log_file(), {})});
  });
  ASSERT_TRUE(front::start_as(app_, false));
  auto first = app_->keeper.get();
  ASSERT_TRUE(first && first->route());
  EXPECT_EQ(first->route()->key, "first");
  auto other = app::keeper_for(*app_, kB);
  ASSERT_TRUE(other && other->route());
  EXPECT_EQ(other->home(), identity::home_for(app_->home(), kB));
  // The state comes from the "ombrel" line the fake says, matched by its key kB, so it arrives
  // some time after start_as returns.
  ASSERT_TRUE(eventually([&] { return other->state().state == "running"; }));
  EXPECT_EQ(other->program(), "/opt/ombrel-b");

  ASSERT_TRUE(first->request({{"cmd", "ping"}}, 5s));
  // The caller's own "ombrel" value must lose to the keeper's key: "stale" goes in and kB is what
  // the fake reads. Otherwise a request could reach another server's helper through the shared
  // door.
  ASSERT_TRUE(other->request({{"cmd", "ping"}, {"ombrel", "stale"}}, 5s));
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["ombrel"], "first");
  EXPECT_EQ(sent[1]["ombrel"], kB);
  // A new server is routed through the running door under its origin.
  auto routed = front::routed_other(app_, "http://127.0.0.1:3");
  ASSERT_TRUE(routed && routed->route());
  EXPECT_EQ(routed->route()->key, "http://127.0.0.1:3");
}

struct EnvCase {
  const char* name;
  // `first_beside` goes into held_beside, and `beside` is the argument of start_as.
  bool first_beside, beside;
  const char* web;  // "<absent>" when not handed over
  const char* skip_first;
  const char* first_beside_var;
  const char* first_key;  // the first slot's routed key, "" when the slot is left alone
};

class FrontEnv : public FrontApp, public ::testing::WithParamInterface<EnvCase> {};

TEST_P(FrontEnv, FollowsTheFirstBesideFlagAndTheService) {
  const auto& c = GetParam();
  make_app();
  app_->set_origin(kA);
  app_->held_beside = c.first_beside;
  ASSERT_TRUE(front::start_as(app_, c.beside));
  auto door = app_->front.get();
  ASSERT_TRUE(door);
  // These checks read the environment the door object was given; the last ones in this test read
  // what the started process really received.
  const auto env = door->env();
  EXPECT_EQ(value(env, "OMBREL_FRONT_WEB"), c.web);
  EXPECT_EQ(value(env, "OMBREL_FRONT_SKIP_FIRST"), c.skip_first);
  EXPECT_EQ(value(env, "OMBREL_FRONT_FIRST_BESIDE"), c.first_beside_var);
  EXPECT_EQ(front::BESIDE_SERVICE, c.beside);
  auto first = app_->keeper.get();
  // With the service keeping the first server, start_as must leave the slot as it was, which in a
  // fresh app is empty.
  if (std::string(c.first_key).empty()) {
    EXPECT_FALSE(first);
  } else {
    ASSERT_TRUE(first && first->route());
    EXPECT_EQ(first->route()->key, c.first_key);
    EXPECT_EQ(first->home(), app_->first_home());
  }
  // The fake saw the same environment.
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  EXPECT_EQ(starts()[0]["env"].value("OMBREL_FRONT_WEB", "<absent>"), c.web);
  EXPECT_EQ(starts()[0]["env"].value("OMBREL_FRONT_SKIP_FIRST", "<absent>"), c.skip_first);
}

// Take FirstBeside: held_beside is true, so the web address is withheld, both flags are "1", and
// the chosen server is routed under its origin kA, not under "first". The last two rows expect the
// same values, so once the chosen server is held beside, the service makes no difference to them.
INSTANTIATE_TEST_SUITE_P(
    Front, FrontEnv,
    ::testing::Values(EnvCase{"Alone", false, false, kA, "<absent>", "<absent>", "first"},
                      EnvCase{"BesideTheService", false, true, kA, "1", "<absent>", ""},
                      EnvCase{"FirstBeside", true, false, "<absent>", "1", "1", kA},
                      EnvCase{"FirstBesideAndService", true, true, "<absent>", "1", "1", kA}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Front, AnotherModeStopsTheRunningDoorAndStartsANewOne) {
  make_app();
  ASSERT_TRUE(front::start_as(app_, false));
  // Holding the old door keeps it alive for the comparison after the app has replaced it.
  auto before = app_->front.get();
  ASSERT_TRUE(front::start_as(app_, true));
  auto after = app_->front.get();
  ASSERT_TRUE(before && after);
  EXPECT_FALSE(before->same(*after));
  EXPECT_TRUE(logged("front: stopped the front door and its helpers"));
  EXPECT_TRUE(logged("front: started the front door beside the background service"));
}

TEST_F(Front, NoHelloIn30SecondsFallsBackAndTheOwnHelpersStart) {
  scenario({{"hello", false}});
  make_app();
  hold_saved(kB, "Bee");
  // The chosen server's file, read while the front door was to follow it.
  server::ServerFile file;
  file.name = "Home";
  app_->server_file.set(file);
  front::install(app_);
  ASSERT_TRUE(front::start_as(app_, false));
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  // 29900 ms and then 100 ms make exactly 30000 ms. The clock stands still between the two steps,
  // so the limit is tested to the millisecond however slow the machine is.
  clock_.advance(29900ms);
  std::this_thread::sleep_for(500ms);  // the watch looks twice or more meanwhile
  EXPECT_FALSE(front::FALLBACK);
  clock_.advance(100ms);
  ASSERT_TRUE(eventually([] { return front::FALLBACK.load(); }));
  // take_waiting hands over what has queued up, and the fixture's problems() adds it to a list of
  // its own, so repeated polling loses nothing and a second problem would show as a size of 2.
  ASSERT_TRUE(eventually([&] { return problems().size() == 1; }));
  EXPECT_EQ(problems()[0].value("what", ""), front::kFellBack);
  EXPECT_EQ(problems()[0].value("where", ""), "front");
  EXPECT_EQ(problems()[0].value("detail", ""), front::kNoStart);
  // The chosen server's own helper and one for the saved other server.
  ASSERT_TRUE(eventually([&] {
    // Counted by arguments, because starts() also holds the front door's own start with "front"
    // and "--app".
    int own = 0;
    for (const auto& s : starts()) own += s["argv"] == nlohmann::json{"run", "--app"};
    return own == 2;
  }));
  EXPECT_FALSE(app_->front.get());
  auto first = app_->keeper.get();
  ASSERT_TRUE(first);
  // A keeper without a route has a helper of its own; a routed one speaks through the door, which
  // is gone by now.
  EXPECT_FALSE(first->route());
  auto other = app::keeper_for(*app_, kB);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->route());
  // After a fall-back ensure must refuse: a new door would keep the same servers as the own
  // helpers now running.
  EXPECT_FALSE(front::ensure(app_));
  // The own helper does not wait to learn which helper the server runs.
  EXPECT_TRUE(app_->follow.copy().read);
}

TEST_F(Front, AFallBackDuringAQuitStartsNoHelper) {
  scenario({{"hello", false}});
  make_app();
  hold_saved(kB, "Bee");
  front::install(app_);
  ASSERT_TRUE(front::start_as(app_, false));
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  // A quit begins just after the watch (or a hello) found the door wanting,
  // before its fall-back runs.
  app_->quitting = true;
  // Called directly, not by moving the clock, so that the quit is certain to come first.
  front::fall_back(app_, front::kNoStart);
  EXPECT_TRUE(front::FALLBACK);
  std::this_thread::sleep_for(500ms);  // what a fall-back would start, started by now
  // The one start is the front door's. A helper started now could outlive the quit that should
  // have stopped it.
  EXPECT_EQ(starts().size(), 1u) << nlohmann::json(starts()).dump();
  EXPECT_FALSE(app_->keeper.get());
  EXPECT_FALSE(app::keeper_for(*app_, kB));
}

TEST_F(Front, ASecondStartEndsTheFirstWatch) {
  scenario({{"hello", false}});
  make_app();
  ASSERT_TRUE(front::start_as(app_, false));
  clock_.advance(20s);
  // The second start is at 20 s on the clock, so its own limit is at 50 s, while the first watch
  // would have run out at 30 s. If that first watch were still alive, the check at 35 s would find
  // a fall-back.
  ASSERT_TRUE(front::start_as(app_, true));  // a new door, a new watch
  clock_.advance(15s);                        // 35 s after the first start
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(front::FALLBACK);
  // Now 50 s on the clock, exactly 30 s after the second start.
  clock_.advance(15s);
  EXPECT_TRUE(eventually([] { return front::FALLBACK.load(); }));
}

class TooOld : public FrontApp, public ::testing::WithParamInterface<nlohmann::json> {};

TEST_P(TooOld, AFirstHelloWithoutAWholeNumberFallsBack) {
  nlohmann::json hello = {{"event", "hello"}, {"state", "running"}};
  // A null parameter stands for a hello with no "front" at all. Of the other values, 0 is a whole
  // number and still refused, "1" is text and 1.5 is a fraction; the hello with a build above
  // passes with 2.
  if (!GetParam().is_null()) hello["front"] = GetParam();
  scenario({{"hello", hello}});
  make_app();
  ASSERT_TRUE(front::start_as(app_, false));
  ASSERT_TRUE(eventually([] { return front::FALLBACK.load(); }));
  ASSERT_TRUE(eventually([&] { return problems().size() == 1; }));
  EXPECT_EQ(problems()[0].value("detail", ""), front::kTooOld);
  // Polled, because the flag can be seen before the fall-back has emptied the slot.
  EXPECT_TRUE(eventually([&] { return !app_->front.get(); }));
}

INSTANTIATE_TEST_SUITE_P(Front, TooOld,
                         ::testing::Values(nlohmann::json(0), nlohmann::json("1"),
                                           nlohmann::json(1.5), nlohmann::json()));

TEST_F(Front, ABadHelloAfterAGoodOneIsIgnored) {
  // The order of the lines matters: the bad hello comes before the "running" state, so once that
  // state is seen the bad hello has been read too. The short sleep later leaves time for a wrong
  // fall-back to show.
  scenario({{"say",
             {nlohmann::json{{"event", "hello"}, {"front", 0}}.dump(),
              nlohmann::json{{"event", "ombrel"}, {"key", "first"}, {"helper", {{"state", "running"}}}}
                  .dump()}}});
  make_app();
  ASSERT_TRUE(front::start_as(app_, false));
  auto first = app_->keeper.get();
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return first->state().state == "running"; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(front::HELLO);
  EXPECT_FALSE(front::FALLBACK);
}

TEST_F(Front, AddAndRemoveNeedARunningDoor) {
  make_app();
  EXPECT_EQ(front::add(*app_, kB, "Bee", 0).error(), "The front door is not running.");
  EXPECT_EQ(front::remove(*app_, kB).error(), "The front door is not running.");
  ASSERT_TRUE(front::start_as(app_, false));
  ASSERT_TRUE(eventually([] { return front::HELLO.load(); }));
  ASSERT_TRUE(front::add(*app_, kB, "Bee", 3));
  ASSERT_TRUE(front::remove(*app_, kB));
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  // The id belongs to the single request and is dropped, so that all other fields can be compared
  // exactly. The comparison also shows that these commands carry no "ombrel" key, unlike requests
  // sent through a routed keeper.
  sent[0].erase("id");
  sent[1].erase("id");
  EXPECT_EQ(sent[0], (nlohmann::json{{"cmd", "add"}, {"web", kB}, {"name", "Bee"}, {"slot", 3}}));
  EXPECT_EQ(sent[1], (nlohmann::json{{"cmd", "remove"}, {"web", kB}}));
}

TEST_F(Front, AnOwnHelperOfTheFirstServerStopsForTheFrontDoor) {
  make_app();
  auto shipped = app_->find_shipped();
  ASSERT_TRUE(shipped) << shipped.error();
  auto own = helper::Keeper::make(app_->home(), *shipped, app_->log_file(), {},
                                  helper::copy_installer(), clock_);
  own.start();
  // The slot and `own` share one helper: start_as only knows the slot, yet `own` sees the stop.
  // Without that stop two helpers would keep the first server.
  app_->keeper.set(own);
  ASSERT_TRUE(eventually([&] { return own.state().state == "running"; }));
  ASSERT_TRUE(front::start_as(app_, false));
  EXPECT_TRUE(eventually([&] { return own.state().state == "stopped"; }));
  auto first = app_->keeper.get();
  ASSERT_TRUE(first && first->route());
}

TEST_F(Front, StopMarksTheRoutedKeepersStopped) {
  make_app();
  app_->others.with([&](std::vector<app::Other>& others) {
    others.push_back({std::nullopt, kB, "Bee",
                      helper::Keeper::service(app_->home(), app_->log_file(), {})});
  });
  ASSERT_TRUE(front::start_as(app_, false));
  // Fetched before the stop, so that its last state can still be read afterwards.
  auto other = app::keeper_for(*app_, kB);
  front::stop(app_);
  EXPECT_FALSE(app_->front.get());
  EXPECT_FALSE(app_->keeper.get());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->state().state, "stopped");
  // Stopping the door ends the helper but does not take the server off the app's list.
  EXPECT_TRUE(app::is_other(*app_, kB));
}

TEST_F(Front, TheAppListPutsAChosenServerHeldBesideFirst) {
  make_app();
  hold_saved(kB, "Bee");
  app_->set_origin(kA);
  auto list = front::app_list(*app_);
  EXPECT_EQ(list.first, kA);
  EXPECT_EQ(list.pairs, (std::vector<std::pair<std::string, std::string>>{{kB, "Bee"}}));
  // Only this flag changes. Before it kA is `first` and the pairs hold kB alone; after it `first`
  // is empty and kA leads the pairs, with an empty name.
  app_->held_beside = true;
  list = front::app_list(*app_);
  EXPECT_FALSE(list.first);
  EXPECT_EQ(list.pairs,
            (std::vector<std::pair<std::string, std::string>>{{kA, ""}, {kB, "Bee"}}));
}

}  // namespace
