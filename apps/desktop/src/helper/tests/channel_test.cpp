// Requests and answers over the helper's input and output, the helper's
// events, and the keepers that own no process.
#include <set>

#include <fmt/format.h>

#include "helper/lines.h"
#include "helper/senders.h"
#include "support.h"

namespace {

using namespace helper_test;

// Runs one keeper against a fake helper whose behaviour is described by a JSON scenario. A test
// calls run with its scenario, then sends requests and looks at the lines the fake received, the
// events passed to the owner and the log. Time limits follow the manual clock, so they pass only
// when a test advances it. The keeper is declared last and is therefore destroyed before the
// place, clock and events it was made with.
struct ChannelTest : ::testing::Test {
  Place place;
  base::ManualClock clock;
  Events events;
  std::optional<helper::Keeper> keeper;

  helper::Keeper& run(json scenario) {
    // The scenario has to be in place before the start, since the fake's first output, its hello,
    // can already depend on it.
    place.set_scenario(std::move(scenario));
    keeper = helper::Keeper::make(place.home, place.shipped(), place.log, events.sink(),
                                  place.from_bundle(), clock);
    keeper->set_env(place.env());
    keeper->start();
    EXPECT_TRUE(eventually([&] { return !place.starts().empty(); }));
    // The fake's hello is its first line: once it is seen, requests can go.
    EXPECT_TRUE(eventually([&] { return keeper->state().state == "running"; }));
    return *keeper;
  }
  void TearDown() override {
    // Tests that make their own keeper never call run and leave this one empty.
    if (keeper) finish(*keeper, clock);
  }
};

// The clock is never advanced here, so the error has to come from the missing process and not from
// the 5 s limit.
TEST_F(ChannelTest, RequestsBeforeTheHelperRunsFailAtOnce) {
  auto k = helper::Keeper::make(place.home, place.shipped(), place.log, events.sink(),
                                place.from_bundle(), clock);
  EXPECT_EQ(k.request({{"cmd", "orgs"}}, 5s).error(), "The helper is not running.");
  EXPECT_EQ(k.state(), helper::HelperState::empty("starting"));
}

TEST_F(ChannelTest, ConcurrentRequestsGetTheirOwnIdsAndWholeLines) {
  auto& k = run(json::object());
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread sends its own letter and length, so thread 3 sends 250 times "d". Two writes
        // mixed on the pipe would then show up as a broken or altered line.
        auto answer = k.request({{"cmd", "echo"}, {"web", std::string(100 + t * 50, 'a' + t)}}, 5s);
        if (answer && answer->value("ok", false)) ++answered;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, kThreads * kEach);
  std::set<std::uint64_t> ids;
  for (auto& line : place.lines()) {
    auto request = json::parse(line);  // a mixed line would not parse
    EXPECT_EQ(line, request.dump());   // compact, keys in byte order
    ids.insert(request["id"].get<std::uint64_t>());
  }
  // 320 distinct ids with smallest 1 and largest 320 mean that none was skipped or used twice.
  EXPECT_EQ(ids.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), std::uint64_t(kThreads * kEach));

  // Two more requests race for ids 321 and 322. Either may win, so both pairings are accepted, and
  // the set ignores which line arrived first.
  auto two = std::thread([&] { (void)k.request({{"cmd", "a"}}, 5s); });
  (void)k.request({{"cmd", "b"}}, 5s);
  two.join();
  auto lines = place.lines();
  std::set<std::string> last(lines.end() - 2, lines.end());
  EXPECT_TRUE(
      last == std::set<std::string>({R"({"cmd":"a","id":321})", R"({"cmd":"b","id":322})"}) ||
      last == std::set<std::string>({R"({"cmd":"a","id":322})", R"({"cmd":"b","id":321})"}));
}

// Only a boolean true in "ok" makes an answer a success, and an "error" beside it is then ignored.
// Otherwise the "error" text is the failure, even when empty, and a fixed sentence stands in when
// there is none.
TEST_F(ChannelTest, AnswersAreSortedByTheirOkAndError) {
  auto& k = run({{"answers",
                  {{"bare", {{"reply", {{"ok", true}}}}},
                   {"rich", {{"reply", {{"ok", true}, {"error", "ignored"}, {"ready", true}}}}},
                   {"yes", {{"reply", {{"ok", "yes"}}}}},
                   {"empty", {{"reply", {{"error", ""}}}}},
                   {"no", {{"reply", {{"ok", false}, {"error", "No such server."}}}}},
                   {"none", {{"reply", json::object()}}}}}});
  auto bare = k.request({{"cmd", "bare"}}, 5s);
  ASSERT_TRUE(bare);
  // The whole answer is handed over, including "reply", which repeats the request's id: 1 for the
  // first request of this helper.
  EXPECT_EQ(*bare, json({{"ok", true}, {"reply", 1}}));
  EXPECT_EQ(k.request({{"cmd", "rich"}}, 5s).value()["ready"], true);
  struct Case {
    const char* cmd;
    const char* error;
  } cases[] = {{"yes", "The helper refused."},
               {"empty", ""},
               {"no", "No such server."},
               {"none", "The helper refused."}};
  for (const auto& c : cases) {
    auto answer = k.request({{"cmd", c.cmd}}, 5s);
    ASSERT_FALSE(answer) << c.cmd;
    EXPECT_EQ(answer.error(), c.error) << c.cmd;
  }
}

TEST_F(ChannelTest, NoAnswerInTimeFailsAndTheLateAnswerIsDropped) {
  // "late" holds the answer back until a later request comes, while "silent" gives none at all.
  auto& k = run({{"answers", {{"slow", {{"late", true}}}, {"never", {{"silent", true}}}}}});
  std::optional<base::Result<json>> slow;
  std::thread t([&] { slow = k.request({{"cmd", "slow"}}, 2s); });
  // The clock may move only once the request is waiting on it. Advanced earlier, the 2 s would be
  // over before the wait began, and the request would then wait for a further 2 s that never pass.
  ASSERT_TRUE(eventually([&] { return waits_for(clock, 2s); }));
  clock.advance(2s);
  t.join();
  EXPECT_EQ(slow->error(), "The helper did not answer in time.");
  // The fake answers "slow" (id 1) only now, just before its answer to "ping".
  auto ping = k.request({{"cmd", "ping"}}, 5s);
  ASSERT_TRUE(ping);
  // Ping has id 2, so getting 2 shows that the late answer to id 1 was not taken for ping's.
  EXPECT_EQ((*ping)["reply"], 2);
  // An answer nobody waits for any more is not passed to the owner as an event either.
  for (auto& e : events.all()) EXPECT_FALSE(e.contains("reply")) << e;

  std::optional<base::Result<json>> never;
  std::thread n([&] { never = k.request({{"cmd", "never"}}, 3s); });
  ASSERT_TRUE(eventually([&] { return waits_for(clock, 3s); }));
  clock.advance(3s);
  n.join();
  EXPECT_EQ(never->error(), "The helper did not answer in time.");
}

TEST_F(ChannelTest, ARequestWaitingWhenTheHelperEndsHearsThatItStopped) {
  auto& k = run({{"answers", {{"die", {{"silent", true}, {"exit", 3}}}}}});
  // The fake exits with 3 instead of answering. The clock stands still, so it is the helper's end,
  // not the 30 s limit, that releases the request.
  EXPECT_EQ(k.request({{"cmd", "die"}}, 30s).error(), "The helper stopped.");
  // The failed request does not promise that the log line is already written, so the log is
  // polled.
  ASSERT_TRUE(eventually([&] {
    return place.log_text().find("keeper: the helper ended (exit status: 3)") != std::string::npos;
  }));
}

TEST_F(ChannelTest, HelloAndStateChangeTheStateAndOtherLinesGoToTheOwner) {
  auto& k = run(
      {{"hello", {{"event", "hello"}, {"state", "running"}, {"version", "2.0.0"}, {"talk", 2}}},
       {"say",
        {R"({"event":"state","state":"running","working":3,"computer":{"id":"m1","name":"Desk"}})",
         R"({"reply":"7","ok":true})", R"({"event":"orgs","orgs":[]})", R"([1,2])"}}});
  // Six events are due: the keeper's event and the hello, the keeper's event for the state line,
  // and the three lines that are neither. The state line itself is not passed on, as the reply
  // directly follows its keeper event.
  ASSERT_TRUE(eventually([&] { return events.all().size() >= 6; }));
  auto state = k.state();
  EXPECT_EQ(state.version, "2.0.0");
  EXPECT_EQ(state.working, 3u);
  EXPECT_EQ(state.computer, (prefs::Computer{"m1", "Desk"}));
  // The state line names no talk, so the 2 from the hello stays.
  EXPECT_EQ(state.talk, 2u);
  auto all = events.all();
  // The keeper's own event for the hello, then the hello itself, then the state's.
  EXPECT_EQ(all[0]["event"], "keeper");
  EXPECT_EQ(all[0]["state"].dump(),
            R"({"build":null,"busyPid":null,"computer":null,"detail":null,"newerThanServer":false,)"
            R"("olderThanServer":false,"state":"running","version":"2.0.0","working":0})");
  EXPECT_EQ(all[1]["event"], "hello");
  EXPECT_EQ(all[2]["state"]["working"], 3);
  // A "reply" that is the text "7" and not a number answers no request, so the line goes to the
  // owner like other JSON.
  EXPECT_EQ(all[3], json({{"reply", "7"}, {"ok", true}}));
  EXPECT_EQ(all[4]["event"], "orgs");
  EXPECT_EQ(all[5], json({1, 2}));
}

TEST_F(ChannelTest, TheHelpersOtherTextGoesToTheLogEscaped) {
  // At 3 MiB this line is far larger than a pipe's usual buffer, so the keeper has to join it from
  // many reads.
  std::string big = R"({"event":"big","data":")" + std::string(3 << 20, 'x') + R"("})";
  run({{"stderr", {"warning: \x1b[31mred\x1b[0m", "forged\rline"}},
       {"say", {"plain words", "", "{\"half\":", big}}});
  // The big event is the last line said, so once it is seen the three lines before it have been
  // handled. Standard error is a separate pipe with no order against it, hence the second wait.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : events.all())
      if (e.value("event", "") == "big") return true;
    return false;
  }));
  ASSERT_TRUE(eventually([&] { return place.log_text().find("red") != std::string::npos; }));
  auto log = place.log_text();
  // The escape byte and the carriage return reach the log as visible text. Written raw, they could
  // recolour a terminal or make one entry overwrite another on screen.
  EXPECT_NE(log.find("helper stderr: warning: \\x1b[31mred\\x1b[0m\n"), std::string::npos) << log;
  EXPECT_NE(log.find("helper stderr: forged\\rline\n"), std::string::npos);
  EXPECT_NE(log.find(" helper said (not a line of ours): plain words\n"), std::string::npos);
  EXPECT_NE(log.find(" helper said (not a line of ours): \n"), std::string::npos);
  EXPECT_NE(log.find(" helper said (not a line of ours): {\"half\":\n"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find("xxxx"), std::string::npos) << "a line of ours is not logged";
}

// Scenarios are JSON and cannot hold a byte such as 0xff as text, so raw output travels as hex:
// "{" becomes "7b". The loop reads unsigned char because a negative char would give a negative
// index into the digits.
std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// An event line of exactly `size` bytes: {"event":name,"data":"xxx…"}.
json event_of_size(const std::string& name, std::size_t size) {
  // For "at-cap" the head takes 26 bytes and the tail 2, so size - 28 copies of "x" (hex 78) fill
  // the middle. The newline is not counted in `size`.
  const std::string head = R"({"event":")" + name + R"(","data":")", tail = "\"}";
  return json::array({json{{"hex", hex(head)}},
                      json{{"hex", "78"}, {"repeat", size - head.size() - tail.size()}},
                      json{{"hex", hex(tail + "\n")}}});
}

TEST_F(ChannelTest, LinesPastTheCapOrNotUtf8ArePassedOverAndTheHelperGoesOn) {
  json pieces = json::array();
  // The two sides of the limit: exactly kMaxLine bytes still arrive, one byte more is passed over.
  for (auto& p : event_of_size("at-cap", helper::kMaxLine)) pieces.push_back(p);
  for (auto& p : event_of_size("past-cap", helper::kMaxLine + 1)) pieces.push_back(p);
  // The first line holds a byte that is never valid in UTF-8, the second ends in a carriage return
  // that must do no harm, and the third shows that reading goes on afterwards.
  for (const char* line : {"{\"event\":\"bad\",\"x\":\"\xff\"}\n", "{\"event\":\"crlf\"}\r\n",
                           "{\"event\":\"after\"}\n"})
    pieces.push_back(json{{"hex", hex(line)}});
  auto& k = run({{"say_bytes", pieces}});
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& e : events.all())
      if (e.value("event", "") != "keeper" && e.value("event", "") != "hello")
        out.push_back(e["event"]);
    return out;
  };
  // "after" is written last, so when three names are there the rejected lines have been dealt with
  // as well, and the exact list can be compared.
  ASSERT_TRUE(eventually([&] { return names().size() >= 3; }));
  EXPECT_EQ(names(), (std::vector<std::string>{"at-cap", "crlf", "after"}));
  // The same helper still answers: nothing ended it.
  EXPECT_TRUE(k.request({{"cmd", "orgs"}}, 5s));
  EXPECT_EQ(place.starts().size(), 1u);
  auto log = place.log_text();
  EXPECT_EQ(log.find("keeper: the helper ended"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find(fmt::format(
                "keeper: the helper wrote a line longer than {} bytes; it was passed over: "
                "{{\"event\":\"past-cap\",\"data\":\"xxx",
                helper::kMaxLine)),
            std::string::npos)
      << log.substr(0, 2000);
  // The log shows only the beginning of the skipped line, followed by its full length.
  EXPECT_NE(log.find(fmt::format("xxx… ({} bytes)\n", helper::kMaxLine + 1)), std::string::npos);
  EXPECT_NE(log.find("keeper: the helper wrote a line that is not UTF-8 text; it was passed over: "
                     "{\"event\":\"bad\",\"x\":\"\\xff\"}\n"),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_LT(log.size(), 4096u) << "no line of the helper's reaches the log whole";
}

// A routed keeper owns no process: its requests go out through the front keeper, marked with its
// own key. Its state and program come only from what take_routed and routed_stopped tell it.
TEST_F(ChannelTest, ARoutedKeeperSendsThroughTheFrontDoorUnderItsKey) {
  auto& front = run(json::object());
  Events routed_events;
  auto routed = helper::Keeper::routed(front, "https://box.example", place.root / "other",
                                       routed_events.sink());
  // Neither call may touch the front's helper: the requests below still succeed, and only one
  // start is counted.
  routed.start();
  routed.stop();
  EXPECT_TRUE(routed.request({{"cmd", "orgs"}}, 5s));
  // The caller's own "ombrel" value is replaced by the routed keeper's key, as the second expected
  // line shows. Ids come from the front's single count, so its own ping gets 3.
  EXPECT_TRUE(routed.request({{"cmd", "orgs"}, {"ombrel", "first"}}, 5s));
  EXPECT_TRUE(front.request({{"cmd", "ping"}}, 5s));
  EXPECT_EQ(place.lines(),
            (std::vector<std::string>{R"({"cmd":"orgs","id":1,"ombrel":"https://box.example"})",
                                      R"({"cmd":"orgs","id":2,"ombrel":"https://box.example"})",
                                      R"({"cmd":"ping","id":3})"}));
  EXPECT_EQ(place.starts().size(), 1u);
  EXPECT_EQ(routed.shipped(), front.shipped());
  EXPECT_EQ(routed.log(), front.log());
  EXPECT_EQ(routed.state(), helper::HelperState::empty("starting"));

  routed.take_routed({{"state", "running"}, {"version", "3.0"}, {"working", 2}, {"talk", 4}},
                     "/x/bin/ombrel");
  EXPECT_EQ(routed.program(), "/x/bin/ombrel");
  // Each routed state is complete, so the version, working count and talk of the one before are
  // cleared. An empty program path, in contrast, keeps the path already known.
  routed.take_routed({{"state", "busy"}, {"busyPid", 77}}, "");
  auto s = routed.state();
  EXPECT_EQ(s.state, "busy");
  EXPECT_EQ(s.busy_pid, 77u);
  EXPECT_EQ(s.version, std::nullopt) << "nothing of the previous state is kept";
  EXPECT_EQ(s.working, 0u);
  EXPECT_EQ(s.talk, 0u);
  EXPECT_EQ(routed.program(), "/x/bin/ombrel");
  routed.routed_stopped();
  // A second stop changes nothing and raises no event, which leaves three states: running, busy
  // and stopped.
  routed.routed_stopped();
  auto states = routed_events.keeper_states();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[2]["state"], "stopped");
}

TEST_F(ChannelTest, TheBackgroundServicesKeeperRefusesEveryRequest) {
  auto k = helper::Keeper::service(place.home, place.log, events.sink(), clock);
  EXPECT_EQ(k.request({{"cmd", "orgs"}}, 5s).error(),
            "The background service keeps this Ombrel's helper.");
  // There is no process to restart or stop, and the state stays "service" through both calls.
  k.restart();
  k.stop();
  EXPECT_EQ(k.state(), helper::HelperState::empty("service"));
  EXPECT_EQ(k.shipped(), helper::Shipped{});
}

TEST_F(ChannelTest, TheRunHereRetryShowsTheTakeoverWhenAnotherHelperRunsHere) {
  // The busy report has to reach the keeper before the retry returns, because the state is read
  // just once, right after it.
  auto& k = run({{"answers",
                  {{"retry", {{"say", {R"({"event":"state","state":"busy","busyPid":4321})"}}}}}}});
  std::mutex mu;
  std::condition_variable cv;
  std::optional<helper::HelperState> shown;
  bool refreshed = false;
  helper::retry_after_run_here({
      [&] { return std::optional(k); },
      [&](const helper::HelperState& s) {
        std::lock_guard lock(mu);
        shown = s;
      },
      [&] {
        std::lock_guard lock(mu);
        refreshed = true;
        // Notifying under the lock keeps the waiting test from waking and destroying `cv` while
        // the detached thread is still inside this call.
        cv.notify_all();
      },
  });
  std::unique_lock lock(mu);
  // This wait runs on real time, not the manual clock. It is also needed because the detached
  // thread's callbacks refer to locals of this test.
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return refreshed; }));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->busy_pid, 4321u);
  EXPECT_EQ(place.lines().back(), R"({"cmd":"retry","id":1})");

  // Without a keeper only the tray is refreshed.
  refreshed = false;
  // The wait above returned with `mu` held, so both values are reset before the next thread can
  // set them.
  shown.reset();
  helper::retry_after_run_here({[] { return std::optional<helper::Keeper>(); },
                                [&](const helper::HelperState& s) { shown = s; },
                                [&] {
                                  std::lock_guard l(mu);
                                  refreshed = true;
                                  cv.notify_all();
                                }});
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return refreshed; }));
  EXPECT_FALSE(shown);
}

}  // namespace
