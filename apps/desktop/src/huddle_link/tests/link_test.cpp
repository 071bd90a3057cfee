#include "huddle_link/link.h"

#include <gtest/gtest.h>

#include "huddle_key/tests/fake_helper.h"

namespace {

using namespace huddle_test;
using nlohmann::json;

// What a link hands on, gathered for the test.
struct Seen {
  std::mutex mu;
  std::vector<json> outs;
  std::vector<std::string> logs;
  huddle_link::OutSink out() {
    return [this](const json& o) {
      std::lock_guard lock(mu);
      outs.push_back(o);
    };
  }
  huddle_link::LogSink log() {
    return [this](std::string_view t) {
      std::lock_guard lock(mu);
      logs.emplace_back(t);
    };
  }
  std::size_t out_count() {
    std::lock_guard lock(mu);
    return outs.size();
  }
};

huddle_link::LinkTiming quick() {
  huddle_link::LinkTiming t;
  t.out_wait = 2s;
  t.line_wait = 2s;
  t.idle_limit = 1500ms;
  t.short_pause = 10ms;
  t.longest_pause = 40ms;
  t.refused_pause = 20ms;
  return t;
}

std::vector<json> of_kind(const Home& home, const char* kind) {
  std::vector<json> out;
  for (const auto& r : home.requests())
    if (r.value("kind", "") == kind) out.push_back(r);
  return out;
}

// Outs above the last delivered number reach the sink in order; a refusal or
// an older helper's reply keeps `run` and `after`; a new run sends all again,
// and so does a new loop after the link went idle.
TEST(HuddleLink, TheWaitLoopDeliversEachOutOnce) {
  Home home;
  home.serve({{"replies",
               {{"huddle-out",
                 {{{"ok", true}, {"run", "r1"}, {"outs", {{{"n", 1}, {"a", 1}}, {{"n", 2}}}}},
                  {{"ok", true}, {"run", "r1"}, {"outs", {{{"n", 2}}, {{"n", 3}}, {{"n", -1}}, {{"n", 1.5}}, {{"x", 1}}}}},
                  {{"ok", false}, {"text", "busy"}},
                  {{"older", true}},
                  {{"ok", true}, {"run", "r1"}, {"outs", {{{"n", 3}}, {{"n", 4}}}}},
                  {{"ok", true}, {"run", "r2"}, {"outs", {{{"n", 1}}, {{"n", 2}}}}}}}}}});
  Seen seen;
  huddle_link::Links links;
  auto link = links.wait_with(home.path(), seen.out(), seen.log(), quick());
  ASSERT_TRUE(eventually([&] { return seen.out_count() >= 6; }));
  const std::vector<json> first = {{{"n", 1}, {"a", 1}}, {{"n", 2}}, {{"n", 3}},
                                   {{"n", 4}},           {{"n", 1}}, {{"n", 2}}};
  {
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.outs, first);
    EXPECT_EQ(seen.logs, (std::vector<std::string>{"huddle link: busy", huddle_link::kOlderHelper}));
    for (const auto& o : seen.outs) EXPECT_EQ(o.dump().find(kKey), std::string::npos);
  }
  // The key stays in memory: nothing in the home but the fake's own record
  // holds it.
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file() || entry.path() == home.record_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find(kKey), std::string::npos) << entry.path();
  }
  auto polls = of_kind(home, "huddle-out");
  ASSERT_GE(polls.size(), 6u);
  EXPECT_EQ(polls[0]["after"], 0);
  EXPECT_EQ(polls[0]["run"], nullptr);
  EXPECT_EQ(polls[4]["after"], 3);  // after the refusal and the older reply
  EXPECT_EQ(polls[4]["run"], "r1");
  EXPECT_EQ(polls[0]["key"], kKey);

  // Untouched for the idle limit, the loop ends; the next call starts one
  // that begins afresh, so the helper's outs come again.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(link->mu);
    return !link->polling;
  }));
  const std::size_t count = seen.out_count();
  links.wait_with(home.path(), seen.out(), seen.log(), quick());
  ASSERT_TRUE(eventually([&] { return seen.out_count() == count + 2; }));
}

// A line reply without "ok" pauses the sender for 60 s on the app's clock:
// lines taken meanwhile are dropped, later ones are sent.
TEST(HuddleLink, TheSenderPausesAMinuteForAnOlderHelper) {
  Home home;
  home.serve({{"replies", {{"huddle-line", {{{"older", true}}, {{"ok", true}}}},
                           {"huddle-out", {{{"ok", true}, {"open", 1}}}}}}});
  // The link's threads outlive the test, sleeping on this clock.
  static base::ManualClock& clock = *new base::ManualClock;
  auto timing = quick();
  timing.clock = &clock;
  huddle_link::Links links;
  links.timing = timing;
  Seen seen;
  auto line = [](std::uint64_t seq) {
    huddle_lines::Line l;
    l.speaker = "0123abcd-0000-0000-0000-000000000000";
    l.name = "Ada";
    l.seq = seq;
    l.text = "hello";
    return l;
  };
  const std::string huddle = "aaaaaaaa-0000-0000-0000-000000000000";
  links.forward(home.path(), huddle, line(1), seen.out(), seen.log());
  auto link = links.wait_with(home.path(), seen.out(), seen.log(), timing);
  ASSERT_TRUE(eventually([&] { return link->handled == 1; }));
  links.forward(home.path(), huddle, line(2), seen.out(), seen.log());
  ASSERT_TRUE(eventually([&] { return link->handled == 2; }));
  clock.advance(60s);
  links.forward(home.path(), huddle, line(3), seen.out(), seen.log());
  ASSERT_TRUE(eventually([&] { return link->handled == 3; }));
  auto sent = of_kind(home, "huddle-line");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["line"]["seq"], 1);
  EXPECT_EQ(sent[1]["line"]["seq"], 3);
  EXPECT_EQ(sent[0]["huddle"], huddle);
  EXPECT_EQ(sent[0]["line"], (json{{"speaker", "0123abcd-0000-0000-0000-000000000000"},
                                   {"name", "Ada"}, {"own", false}, {"seq", 1}, {"startMs", 0},
                                   {"endMs", 0}, {"text", "hello"}}));
  std::lock_guard lock(seen.mu);
  EXPECT_EQ(seen.logs, std::vector<std::string>{huddle_link::kOlderHelper});
}

}  // namespace
