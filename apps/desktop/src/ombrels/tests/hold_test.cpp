// Holding other servers with real own helpers (the fake helper program) and
// through a front door of the test's own: the preferences, the indexes, the
// first server's helper restarted, and stopping.
#include "ombrels/hold.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/lookups.h"
#include "helper/copies.h"
#include "identity/homes.h"
#include "ombrels/env.h"
#include "ombrels/remove.h"
#include "ombrels/tests/temp_app.h"

namespace ombrels {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ombrels_test::eventually;
using ombrels_test::TempApp;

// Origins on this machine that nothing answers, so fetching their app files
// fails at once and sends nothing anywhere.
constexpr const char* kIdleA = "http://127.0.0.1:1";
constexpr const char* kIdleB = "http://127.0.0.1:2";
constexpr const char* kIdleC = "http://127.0.0.1:3";

// The first entry with that name wins. The text "<absent>" stands for a variable that is not in
// the list, so a test can tell it from one set to an empty value.
std::string env_value(const helper::Env& env, const std::string& name) {
  for (const auto& [k, v] : env)
    if (k == name) return v;
  return "<absent>";
}


// Each test gets its own app whose programs folder lies under OMBREL_FAKES, which must be set
// because its value goes straight into a path. Helpers started here are therefore runs of the fake
// program.
class Hold : public ::testing::Test {
 protected:
  Hold()
      : t_([](app::Facts& f) {
          f.programs = fs::path(std::getenv("OMBREL_FAKES")) / "ombrel";
        }) {
    scenario_ = t_.root / "scenario.json";
    // The temporary stream closes at the end of this statement, so the scenario is complete on
    // disk before a helper can read it. Its "record" path is the file that starts() reads back.
    std::ofstream(scenario_) << nlohmann::json{{"record", (t_.root / "runs").string()}}.dump();
    ::setenv("OMBREL_FAKE_SCENARIO", scenario_.c_str(), 1);
  }
  // This body runs before the members are destroyed, so the helpers are told to stop while the app
  // and its folder still exist. A test may already have called stop_others, so a second call has
  // to be harmless.
  ~Hold() override {
    if (auto k = t_.app->keeper.get()) k->stop();
    stop_others(*t_.app);
  }
  // The starts of helper runs the fake recorded, each its environment.
  std::vector<nlohmann::json> starts() {
    std::vector<nlohmann::json> out;
    // Before the first run there is no such file; reading then yields no lines and the result is
    // empty.
    std::ifstream in(t_.root / "runs");
    for (std::string line; std::getline(in, line);) {
      // Parsing without exceptions turns a half-written line into a discarded value, which is not
      // an object. It is skipped now and counted by a later poll.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("argv")) out.push_back(j["env"]);
    }
    return out;
  }
  server::ServerFile file(const std::string& name) {
    server::ServerFile f;
    f.name = name;
    return f;
  }
  // Starts a helper for the app's own home and registers it, so that hold finds it as the first
  // one. The returned keeper shares its state with the registered one: tests read the environment
  // that hold changed through it.
  helper::Keeper first_keeper() {
    auto shipped = t_.app->find_shipped();
    // A fatal ASSERT cannot be used here, because it returns without a value and this method
    // returns a keeper.
    EXPECT_TRUE(shipped) << shipped.error();
    auto k = helper::Keeper::make(t_.app->home(), *shipped, t_.app->log_file(),
                                  [](const nlohmann::json&) {}, helper::copy_installer());
    k.start();
    t_.app->keeper.set(k);
    return k;
  }

  // Assigned in the constructor body, since t_ is declared later and its root is not known when
  // this member is initialised.
  fs::path scenario_;
  TempApp t_;
};

TEST_F(Hold, TheChosenOrAHeldServerChangesNothing) {
  t_.app->set_origin(kIdleA);
  t_.hold(kIdleB);
  hold(t_.app, kIdleA, file("A"));
  hold(t_.app, kIdleB, file("B"));
  EXPECT_FALSE(fs::exists(t_.app->prefs().path()));
  EXPECT_EQ(t_.log(), "");
  EXPECT_EQ(t_.app->others.get().size(), 1u);
}

TEST_F(Hold, AnOwnHelperAndTheFirstHelperLearnsOfIt) {
  t_.app->set_origin(kIdleA);
  auto first = first_keeper();
  // The first run must be recorded before hold is called, so that starts()[0] is surely the one
  // with the old environment.
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  EXPECT_EQ(starts()[0].value("OMBREL_OWN_SESSIONS", "<absent>"), "<absent>");

  hold(t_.app, kIdleB, file("Bee"));
  EXPECT_EQ(t_.app->prefs().load().others, (std::vector<prefs::OtherOmbrel>{{kIdleB, "Bee"}}));
  EXPECT_NE(t_.log().find("ombrels: added Bee (http://127.0.0.1:2)"), std::string::npos);
  EXPECT_NE(t_.log().find("ombrels: started the helper for Bee (http://127.0.0.1:2)"),
            std::string::npos);
  auto keeper = app::keeper_for(*t_.app, kIdleB);
  ASSERT_TRUE(keeper);
  EXPECT_EQ(keeper->home(), identity::home_for(t_.app->home(), kIdleB));
  // This is the base for index 0 of the others. The next test expects 48400 and 49000 for indexes
  // 1 and 2, so each server has a span of 600 ports.
  EXPECT_EQ(env_value(keeper->env(), "OMBREL_PORT_BASE"), "47800");
  EXPECT_EQ(first.env(), first_env(*t_.app));
  EXPECT_EQ(env_value(first.env(), "OMBREL_OWN_SESSIONS"), "here");
  // The first helper runs again with the new environment, beside B's own.
  ASSERT_TRUE(eventually([&] {
    // A start with OMBREL_HOME belongs to another server's helper. One with only OMBREL_COMPUTER
    // is the first helper's restart, and the run from before hold must count as neither, or the
    // totals would not be 1 and 1.
    std::size_t firsts_with_computer = 0, others = 0;
    for (const auto& env : starts()) {
      if (env.contains("OMBREL_HOME"))
        ++others;
      else if (env.contains("OMBREL_COMPUTER"))
        ++firsts_with_computer;
    }
    return firsts_with_computer == 1 && others == 1;
  })) << nlohmann::json(starts()).dump() << "\n" << t_.log();
}

TEST(HoldWithoutHelper, NoEntryButTheFirstHelperStillLearns) {
  // A program folder that carries no helper.
  TempApp t([](app::Facts& f) { f.programs = f.home.parent_path() / "empty"; });
  t.app->set_origin(kIdleA);
  auto first = t.keeper(t.app->home());
  t.app->keeper.set(first);
  server::ServerFile f;
  f.name = "B";
  hold(t.app, kIdleB, f);
  EXPECT_FALSE(app::is_other(*t.app, kIdleB));
  // The server stays in the preferences although no helper could be made for it; only the entry
  // among the held ones is missing.
  EXPECT_EQ(t.app->prefs().load().others.size(), 1u);
  auto waiting = t.app->take_waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].value("what", ""), kNoHelper);
  EXPECT_EQ(env_value(first.env(), "OMBREL_OWN_SESSIONS"), "here");
}

// The index is the place in the preferences, counted before the chosen server is skipped. A takes
// index 0 without being held, so B gets 47800 + 600 = 48400 and C gets 47800 + 1200 = 49000.
TEST_F(Hold, StartOthersKeepsTheIndexes) {
  t_.app->set_origin(kIdleA);
  t_.app->prefs().edit([](prefs::Prefs& p) { p.others = {{kIdleA, "A"}, {kIdleB, "B"}, {kIdleC, "C"}}; });
  start_others(t_.app);
  auto held = t_.app->others.get();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].origin, kIdleB);
  EXPECT_EQ(held[0].name, "B");
  EXPECT_EQ(env_value(held[0].keeper.env(), "OMBREL_PORT_BASE"), "48400");  // index 1
  EXPECT_EQ(env_value(held[0].keeper.env(), "OMBREL_AGENT_NICE"), "3");
  EXPECT_EQ(env_value(held[1].keeper.env(), "OMBREL_PORT_BASE"), "49000");  // index 2
  // Again: nothing new is held.
  start_others(t_.app);
  EXPECT_EQ(t_.app->others.get().size(), 2u);
  // Both helpers must have run before they are stopped, or the wait for "stopped" below would not
  // show that a running helper ended.
  ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
  stop_others(*t_.app);
  // Each keeper notes the end of its helper on its own thread.
  for (const auto& o : t_.app->others.get())
    EXPECT_TRUE(eventually([&] { return o.keeper.state().state == "stopped"; }))
        << o.keeper.state().state;
  EXPECT_EQ(t_.app->others.get().size(), 2u);  // the entries stay
}

// A front door of the test's own, saying what it was asked.
struct TestDoor : app::FrontDoor {
  bool service = false, falls_back = false, runs = true, routes = true;
  // Empty means that the door agrees; other text makes answer() fail with it.
  std::string refusal;
  std::vector<std::string> asked;
  // Guards asked, because hold can put its questions from another thread while the test reads
  // them.
  std::mutex mutex;
  TempApp* t = nullptr;

  void note(std::string what) {
    std::lock_guard lock(mutex);
    asked.push_back(std::move(what));
  }
  // Returns a copy made under the lock, so the caller can index it while more questions arrive.
  std::vector<std::string> said() {
    std::lock_guard lock(mutex);
    return asked;
  }
  base::Status answer() { return refusal.empty() ? base::Status{} : base::fail(refusal); }

  bool by_service() const override { return service; }
  bool fallback() const override { return falls_back; }
  base::Status add_for_service(const std::string& origin, const std::string& name) override {
    note("add_for_service " + origin + " " + name);
    return answer();
  }
  helper::Keeper service_keeper(const std::string& origin) override {
    note("service_keeper " + origin);
    return t->keeper(t->root / "service");
  }
  base::Status ensure() override {
    note("ensure");
    return runs ? base::Status{} : base::fail("no front door");
  }
  std::optional<helper::Keeper> routed_other(const std::string& origin) override {
    note("routed_other " + origin);
    // The question is noted before this check, so said() shows it even when no keeper is given.
    if (!routes) return std::nullopt;
    return t->keeper(t->root / "routed");
  }
  base::Status add(const std::string& origin, const std::string& name,
                   std::uint32_t slot) override {
    note("add " + origin + " " + name + " " + std::to_string(slot));
    return answer();
  }
  base::Status remove(const std::string& origin) override {
    note("remove " + origin);
    return answer();
  }
  base::Status remove_from_list(const fs::path&, const std::string& origin) override {
    note("remove_from_list " + origin);
    return answer();
  }
};

TEST_F(Hold, ThroughTheServiceOrTheFrontDoorNothingRestarts) {
  t_.app->set_origin(kIdleA);
  auto first = t_.keeper(t_.app->home());
  t_.app->keeper.set(first);
  auto door = std::make_shared<TestDoor>();
  door->t = &t_;
  door->service = true;
  door->refusal = "the list is read-only";
  t_.app->front_door.set(door);
  hold(t_.app, kIdleB, file("B"));
  EXPECT_EQ(door->said(), (std::vector<std::string>{"add_for_service http://127.0.0.1:2 B",
                                                    "service_keeper http://127.0.0.1:2"}));
  // The refusal concerned the service's list only. The door still gave a keeper, so the server is
  // held.
  EXPECT_TRUE(app::is_other(*t_.app, kIdleB));
  auto waiting = t_.app->take_waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].value("what", ""), kNotOnList);
  EXPECT_EQ(waiting[0].value("detail", ""), "the list is read-only");

  door->service = false;
  hold(t_.app, kIdleC, file("C"));
  // Two questions came from the service round; ensure, routed_other and add make five. They may
  // arrive after hold has returned, hence the wait.
  ASSERT_TRUE(eventually([&] { return door->said().size() == 5; }));
  EXPECT_EQ(door->said()[2], "ensure");
  EXPECT_EQ(door->said()[3], "routed_other http://127.0.0.1:3");
  EXPECT_EQ(door->said()[4], "add http://127.0.0.1:3 C 1");
  EXPECT_TRUE(app::is_other(*t_.app, kIdleC));
  std::vector<nlohmann::json> later;
  // The message about the refused add can come later than the noted question, so messages are
  // gathered over several polls.
  EXPECT_TRUE(eventually([&] {
    for (auto& p : t_.app->take_waiting()) later.push_back(std::move(p));
    return !later.empty();
  }));
  ASSERT_EQ(later.size(), 1u) << nlohmann::json(later);
  EXPECT_TRUE(first.env().empty());  // the first helper was left alone
  EXPECT_TRUE(starts().empty());

  // start_others asks the front door for routed keepers, and skips what it lacks.
  t_.app->prefs().edit([](prefs::Prefs& p) { p.others.push_back({"http://127.0.0.1:4", "D"}); });
  door->routes = false;
  start_others(t_.app);
  EXPECT_FALSE(app::is_other(*t_.app, "http://127.0.0.1:4"));
  EXPECT_EQ(door->said().back(), "routed_other http://127.0.0.1:4");
}

TEST_F(Hold, RemovalGoesThroughTheFrontDoor) {
  t_.app->set_origin(kIdleA);
  auto door = std::make_shared<TestDoor>();
  door->t = &t_;
  door->refusal = "busy";
  t_.app->front_door.set(door);
  t_.app->front.set(t_.keeper(t_.root / "front"));  // the front door runs
  hold(t_.app, kIdleB, file("B"));
  // Waiting for ensure, routed_other and add fixes the positions below: entries 3 and 4 can only
  // come from the removal.
  ASSERT_TRUE(eventually([&] { return door->said().size() == 3; }));  // its add was refused
  // Removal succeeds although the door refuses both requests; the refusals end up in the log and
  // in a waiting message.
  ASSERT_TRUE(remove(t_.app, kIdleB, std::nullopt));
  EXPECT_EQ(door->said()[3], "remove http://127.0.0.1:2");
  EXPECT_EQ(door->said()[4], "remove_from_list http://127.0.0.1:2");
  EXPECT_NE(t_.log().find("ombrels: the front door did not take http://127.0.0.1:2 off its list: "
                          "busy"),
            std::string::npos);
  bool off_list = false;
  // The refused add may have left a message too, so the whole batch is searched instead of its
  // first entry.
  for (const auto& p : t_.app->take_waiting()) off_list |= p.value("what", "") == kOffListFailed;
  EXPECT_TRUE(off_list);
  EXPECT_FALSE(app::is_other(*t_.app, kIdleB));
}

}  // namespace
}  // namespace ombrels
