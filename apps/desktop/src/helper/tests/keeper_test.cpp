// The keeper against the fake helper: how it starts the helper, restarts it
// after a growing pause, stops and restarts it on request, and what it logs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <future>
#include <memory>

extern char** environ;

#include "helper/copies.h"
#include "support.h"

namespace {

using namespace helper_test;

struct KeeperTest : ::testing::Test {
  Place place;
  base::ManualClock clock;
  Events events;

  helper::Keeper make(helper::Prepare prepare = {}) {
    auto k = helper::Keeper::make(place.home, place.shipped(), place.log, events.sink(),
                                  prepare ? prepare : place.from_bundle(), clock);
    k.set_env(place.env());
    return k;
  }
  // Waits until the fake has been started `n` times in all.
  void started(std::size_t n) {
    ASSERT_TRUE(eventually([&] { return place.starts().size() >= n; }))
        << "the helper did not start";
    EXPECT_EQ(place.starts().size(), n);
  }
  // Waits for the running helper's hello: from then on it takes requests.
  void hello(const helper::Keeper& k) {
    ASSERT_TRUE(eventually([&] { return k.state().state == "running"; }));
  }
  // Waits until the keeper sleeps `pause`, then moves the clock past it.
  void pause_of(std::chrono::nanoseconds pause) {
    ASSERT_TRUE(eventually([&] { return waits_for(clock, pause); }))
        << "no pause of " << std::chrono::duration<double>(pause).count() << " s";
    step(clock, pause);
  }
};

TEST_F(KeeperTest, StartsTheHelperInItsHomeWithTheAppsVariablesThenTheServersOwn) {
  ::setenv("OMBREL_APP_HOLD", "from the app", 1);
  ::setenv("BUN_BE_BUN", "1", 1);
  ::setenv("OMBREL_APP_TOAST", "/app/own/tostary", 1);
  ::setenv("OMBREL_INHERITED", "kept", 1);
  // The bundle without a toast program: the app's own OMBREL_APP_TOAST stays.
  auto shipped = helper::Shipped::find_in(place.bundle, std::nullopt, "1.2.3");
  ASSERT_TRUE(shipped) << shipped.error();
  auto k = helper::Keeper::make(place.home, *shipped, place.log, events.sink(),
                                helper::copy_installer(), clock);
  auto env = place.env();
  env.push_back({"OMBREL_APP_LINK", "0"});  // a server's own pair wins over the keeper's
  env.push_back({"OMBREL_HOME", "/srv/home"});
  k.set_env(env);
  k.start();
  started(1);
  auto start = place.starts()[0];
  EXPECT_EQ(start["argv"], json({"run", "--app"}));
  EXPECT_EQ(fs::path(start["cwd"].get<std::string>()), fs::canonical(place.home));
  // The app's own environment with the keeper's changes, then the server's pairs.
  json want = json::object();
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (entry.starts_with("OMBREL_") || entry.starts_with("BUN_"))
      want[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  want.erase("OMBREL_APP_HOLD");
  want.erase("BUN_BE_BUN");
  want["OMBREL_APP_VERSION"] = "1.2.3";
  want["OMBREL_APP_BUILD"] = shipped->app_build;
  want["OMBREL_APP_LINK"] = "0";
  want["OMBREL_HOME"] = "/srv/home";
  want["OMBREL_FAKE_SCENARIO"] = place.scenario.string();
  want.erase("OMBREL_KEY_PATH");
  if (auto key = helper::gatekeeper()) want["OMBREL_KEY_PATH"] = key->string();
  EXPECT_EQ(want["OMBREL_APP_TOAST"], "/app/own/tostary");
  EXPECT_EQ(want["OMBREL_INHERITED"], "kept");
  EXPECT_EQ(start["env"], want);  // no OMBREL_APP_HOLD, no BUN_BE_BUN
  auto copy = place.home / "bin" / "1.2.3";
  EXPECT_EQ(k.program(), (copy / "ombrel").string());
  finish(k, clock);
}

TEST_F(KeeperTest, AShippedToastProgramIsHandedToTheHelper) {
  fs::copy_file("/bin/true", place.bundle / "tostary");
  auto shipped = helper::Shipped::find_in(place.bundle, std::nullopt, "1.2.3");
  ASSERT_TRUE(shipped);
  auto k = helper::Keeper::make(place.home, *shipped, place.log, events.sink(),
                                helper::copy_installer(), clock);
  k.set_env(place.env());
  k.start();
  started(1);
  EXPECT_EQ(place.starts()[0]["env"]["OMBREL_APP_TOAST"],
            (place.home / "bin" / "1.2.3" / "tostary").string());
  finish(k, clock);
}

TEST_F(KeeperTest, AHelperThatEndsAtOnceComesBackAfterPausesThatDoubleUpToAMinute) {
  place.set_scenario({{"exit", 0}});
  auto k = make();
  k.start();
  started(1);
  std::size_t runs = 1;
  for (int pause : {1, 2, 4, 8, 16, 32, 60, 60}) {
    pause_of(std::chrono::seconds(pause));
    started(++runs);
  }
  finish(k, clock);
}

TEST_F(KeeperTest, OnlyARunOfMoreThanAMinuteResetsThePause) {
  place.set_scenario({{"exit", 0}});
  auto k = make();
  k.start();
  started(1);
  pause_of(1s);
  started(2);
  // The helper now stays until asked to go; a run of exactly 60 s keeps the pause growing.
  place.set_scenario({{"answers", {{"bye", {{"exit", 0}}}}}});
  pause_of(2s);
  started(3);
  hello(k);
  clock.advance(60s);
  EXPECT_TRUE(k.request({{"cmd", "bye"}}, 5s));
  pause_of(4s);
  started(4);
  hello(k);
  clock.advance(60s + 1ms);
  EXPECT_TRUE(k.request({{"cmd", "bye"}}, 5s));
  pause_of(1s);
  started(5);
  finish(k, clock);
}

TEST_F(KeeperTest, StopKillsAHelperThatStillRunsSixSecondsLater) {
  // The helper neither answers "stop" nor ends with its input.
  place.set_scenario({{"stubborn", true}, {"answers", {{"stop", {{"silent", true}}}}}});
  auto k = make();
  k.start();
  started(1);
  hello(k);
  pid_t pid = place.starts()[0]["pid"];
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    k.stop();
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return place.lines().size() == 1; }));
  EXPECT_EQ(place.lines()[0], R"({"cmd":"stop","id":1})");
  // 2 s for the answer, then 6 s for the end.
  std::chrono::nanoseconds moved{0};
  while (!returned && moved < 10s) {
    if (clock.waiting().empty()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    EXPECT_EQ(::kill(pid, 0), 0) << "killed after " << moved.count() << " ns";
    step(clock, 100ms);
    moved += 100ms;
  }
  stopper.join();
  EXPECT_GE(moved, 8s);
  EXPECT_LE(moved, 9s);
  ASSERT_TRUE(eventually([&] { return k.state().state == "stopped"; }));
  EXPECT_NE(place.log_text().find("keeper: the helper ended (signal: 9 (SIGKILL))"),
            std::string::npos);
}

TEST_F(KeeperTest, AHelperThatClosedItsOutputButRunsOnIsKilledNotWaitedForForever) {
  place.set_scenario({{"close_output", true}});
  auto k = make();
  k.start();
  started(1);
  // Nobody stops it: the keeper gives it 10 s after its output ended, then kills it.
  // The log line comes before the pause begins, so a waiter seen after it is the pause.
  for (;;) {
    ASSERT_TRUE(eventually([&] { return !clock.waiting().empty(); }));
    if (place.log_text().find("keeper: the helper ended") != std::string::npos) break;
    step(clock, 100ms);
  }
  EXPECT_NE(place.log_text().find("keeper: the helper ended (signal: 9 (SIGKILL))"),
            std::string::npos);
  pause_of(1s);
  started(2);
  // And stop kills the second run, whose output closed as well.
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    k.stop();
    returned = true;
  });
  ASSERT_TRUE(eventually([&] {
    if (!returned && !clock.waiting().empty()) step(clock, 100ms);
    return returned.load();
  }));
  stopper.join();
  ASSERT_TRUE(eventually([&] { return k.state().state == "stopped"; }));
}

TEST_F(KeeperTest, RestartSkipsThePauseAndADuePauseStaysAsItWas) {
  auto k = make();
  k.start();
  started(1);
  hello(k);
  k.restart();
  started(2);  // the clock never moved: no pause
  hello(k);
  EXPECT_EQ(place.lines(), std::vector<std::string>{R"({"cmd":"stop","id":1})"});
  // A restart while the keeper pauses changes nothing.
  place.set_scenario({{"exit", 0}});
  EXPECT_TRUE(k.request({{"cmd", "stop"}}, 5s));
  ASSERT_TRUE(eventually([&] { return waits_for(clock, 1s); }));
  k.restart();
  pause_of(1s);
  started(3);
  pause_of(2s);
  started(4);
  finish(k, clock);
}

// A restart asked for while a start is under way is not lost: that start
// read its copy before the restart's caller put a new one in place, and
// begins again from the new one, starting no helper from the old.
TEST_F(KeeperTest, ARestartDuringAStartBeginsItAgain) {
  const fs::path newer = place.root / "newer";
  fs::copy(place.bundle, newer);
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    fs::path folder;
    int prepares = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  gate->folder = place.bundle;
  auto k = make([gate](const fs::path&, const helper::Shipped&) -> helper::Prepared {
    std::unique_lock lock(gate->mu);
    fs::path folder = gate->folder;  // read first, as a copy is
    ++gate->prepares;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    return helper::Ready{folder, std::nullopt};
  });
  k.start();
  {
    std::unique_lock lock(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lock, 20s, [&] { return gate->prepares == 1; }));
    gate->folder = newer;
  }
  k.restart();
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  started(1);
  hello(k);
  EXPECT_EQ(k.program(), (newer / "ombrel").string());
  {
    std::lock_guard lock(gate->mu);
    EXPECT_EQ(gate->prepares, 2);
  }
  EXPECT_EQ(place.starts().size(), 1u);
  finish(k, clock);
}

TEST_F(KeeperTest, RestartKillsAHelperThatDoesNotEndWithinTenSeconds) {
  place.set_scenario({{"stubborn", true}, {"answers", {{"stop", {{"silent", true}}}}}});
  auto k = make();
  k.start();
  started(1);
  hello(k);
  pid_t pid = place.starts()[0]["pid"];
  place.set_scenario(json::object());
  k.restart();
  ASSERT_TRUE(eventually([&] { return place.lines().size() == 1; }));
  // 2 s for the answer, then 10 s for the end; then it starts again at once.
  std::chrono::nanoseconds moved{0};
  while (place.starts().size() < 2) {
    ASSERT_LT(moved, 14s);
    if (clock.waiting().empty()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (moved < 12s) {
      EXPECT_EQ(::kill(pid, 0), 0);
    }
    step(clock, 100ms);
    moved += 100ms;
  }
  EXPECT_GE(moved, 12s);
  finish(k, clock);
}

TEST_F(KeeperTest, StopBeforeStartEndsTheThreadAtOnceAndRoutedKeepersDoNothing) {
  auto k = make();
  k.stop();
  k.start();
  // The state changes before its event goes out: wait for both.
  ASSERT_TRUE(eventually([&] {
    return k.state().state == "stopped" && !events.keeper_states().empty();
  }));
  EXPECT_TRUE(place.starts().empty());
  EXPECT_EQ(events.keeper_states().back()["state"], "stopped");
}

TEST_F(KeeperTest, AStopWhileTheCopyIsPreparedStartsNoHelper) {
  // Shared with the keeper thread, which may outlive a failed test.
  struct Gate {
    std::atomic<bool> preparing{false};
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
  };
  auto gate = std::make_shared<Gate>();
  auto k = make([gate, folder = place.bundle](const fs::path&, const helper::Shipped&) {
    gate->preparing = true;
    gate->opened.wait();
    return helper::Prepared{helper::Ready{folder, std::nullopt}};
  });
  k.start();
  bool preparing = eventually([&] { return gate->preparing.load(); });
  k.stop();  // nothing runs yet: it returns at once
  gate->open.set_value();
  ASSERT_TRUE(preparing);
  ASSERT_TRUE(eventually([&] { return k.state().state == "stopped"; }));
  EXPECT_TRUE(place.starts().empty());
}

TEST_F(KeeperTest, PrepareStepsThatFailOrWaitSetTheStateAndRetry) {
  std::atomic<int> asked{0};
  auto k = make([&](const fs::path&, const helper::Shipped&) -> helper::Prepared {
    ++asked;
    if (asked == 1) return helper::Failed{"no room\nfor the copy"};
    return helper::Pending{"Checking which helper your server runs…"};
  });
  k.start();
  ASSERT_TRUE(eventually([&] { return waits_for(clock, 60s); }));
  auto failed = k.state();
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.detail, "no room\nfor the copy");
  EXPECT_NE(place.log_text().find("keeper: no room\\nfor the copy\n"), std::string::npos);
  clock.advance(60s);
  ASSERT_TRUE(eventually([&] { return waits_for(clock, 500ms); }));
  EXPECT_EQ(k.state().state, "starting");
  EXPECT_EQ(k.state().detail, "Checking which helper your server runs…");
  clock.advance(500ms);
  ASSERT_TRUE(eventually([&] { return asked >= 3; }));
  finish(k, clock);
  EXPECT_TRUE(place.starts().empty());
}

TEST_F(KeeperTest, AStopEndsThePauseBetweenStartsWithoutWaitingItOut) {
  auto k = make([](const fs::path&, const helper::Shipped&) -> helper::Prepared {
    return helper::Pending{"Checking which helper your server runs…"};
  });
  k.start();
  ASSERT_TRUE(eventually([&] { return waits_for(clock, 500ms); }));
  k.stop();
  // The clock stands still: the keeper thread ends all the same.
  EXPECT_TRUE(eventually([&] { return k.state().state == "stopped"; }));
  EXPECT_TRUE(clock.waiting().empty());
}

TEST_F(KeeperTest, OldCompleteCopiesThatNothingRunsFromAreRemovedBeforeAStart) {
  auto bin = place.home / "bin";
  auto ready = bin / "ready", unfinished = bin / "unfinished", busy = bin / "busy",
       old = bin / "old";
  for (auto& f : {ready, busy, old}) write_text(f / ".whole", "ombrel 1\ntostary 0\n");
  write_text(unfinished / "ombrel", "");
  write_text(bin / "a-file", "");
  fs::copy_file(fake_helper(), ready / "ombrel");
  // A program running from the busy copy: one process, which the test ends.
  // Its output goes nowhere, so it never holds the test's output open; should
  // the test die first, it ends by itself.
  fs::copy_file("/bin/sleep", busy / "sleep");
  std::string program = (busy / "sleep").string(), seconds = "300";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", O_RDWR, 0);
  pid_t runner = -1;
  int spawned = ::posix_spawn(&runner, program.c_str(), &quiet, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ender{runner};
  ASSERT_TRUE(eventually([&] { return helper::in_use(busy); }));

  auto front = helper::Keeper::front(
      place.home, place.shipped(), place.log, events.sink(),
      [&](const fs::path&, const helper::Shipped&) -> helper::Prepared {
        return helper::Ready{ready, std::nullopt};
      },
      clock);
  front.set_env(place.env());
  front.start();
  started(1);
  EXPECT_EQ(place.starts()[0]["argv"], json({"front", "--app"}));
  EXPECT_TRUE(fs::exists(old)) << "the front door's keeper removes no copies";
  finish(front, clock);

  auto k = make([&](const fs::path&, const helper::Shipped&) -> helper::Prepared {
    return helper::Ready{ready, std::nullopt};
  });
  k.start();
  started(2);
  EXPECT_FALSE(fs::exists(old));
  for (auto& f : {ready, unfinished, busy, bin / "a-file"}) EXPECT_TRUE(fs::exists(f)) << f;
  finish(k, clock);
}

}  // namespace
