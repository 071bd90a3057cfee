// The card-terminal step walked cycle by cycle against a card terminal that
// answers as the app does: when each phase records, what it waits for, and
// how long a phase waits when what it waits for never comes.
#include <gtest/gtest.h>

#include <map>

#include "fake_worlds.h"

namespace {

using namespace selftest_test;
namespace term_js = selftest::term_scripts;

struct TermStep : ::testing::Test {
  FakeTerm world;
  selftest::TermRun run;
  selftest::Entries entries;
  std::map<std::string, std::uint64_t> at;  // the cycle each entry was appended in

  void SetUp() override { selftest::TERM_DONE = false; }
  // Runs cycles 1 to `last`, the card page attached from cycle `attach` on.
  void cycles(std::uint64_t attach, std::uint64_t last) {
    for (std::uint64_t n = 1; n <= last; ++n) {
      world.cycle = n;
      if (n == attach) world.attached = true;
      const auto before = entries.size();
      selftest::term_cycle(world, run, n, entries);
      for (auto i = before; i < entries.size(); ++i) at[entries[i].first] = n;
    }
  }
  void scaled(double s) {
    world.s = s;
    world.scale = s;
    world.position = {40 * s, 120 * s};
    world.size = {720 * s, 420 * s};
  }
};

// Every test passes at its first try: each phase takes its lower bound.
const std::map<std::string, std::uint64_t> kPrompt = {
    {"watchingApp", 15},   {"watchingPage", 15}, {"inApp", 26},
    {"inPage", 26},        {"leftApp", 29},      {"leftPage", 29},
    {"quitApp", 36},       {"quitPage", 36},     {"clipApp", 42},
    {"clipPage", 42},      {"emptyClipApp", 45}, {"emptyClipPage", 45},
    {"backApp", 48},       {"backPage", 48},     {"afterPageChangedApp", 61},
    {"beforeQuitApp", 74},
};

TEST_F(TermStep, ACardAttachedFromCycle5WalksEveryPhaseAndEnds) {
  cycles(5, 200);
  EXPECT_EQ(world.when("probe"), std::vector<std::uint64_t>{5});
  EXPECT_EQ(at, kPrompt);
  EXPECT_EQ(keys(entries),
            (std::vector<std::string>{"watchingApp", "watchingPage", "inApp", "inPage", "leftApp",
                                      "leftPage", "quitApp", "quitPage", "clipApp", "clipPage",
                                      "emptyClipApp", "emptyClipPage", "backApp", "backPage",
                                      "afterPageChangedApp", "beforeQuitApp"}));
  EXPECT_TRUE(selftest::TERM_DONE);
  EXPECT_EQ(world.when("card", term_js::kStepIn), (std::vector<std::uint64_t>{20, 30}));
  EXPECT_EQ(world.when("card", term_js::kGoodbye), std::vector<std::uint64_t>{34});
  EXPECT_EQ(world.when("show", "/?variant=bar"), std::vector<std::uint64_t>{49});
  // The card is asked for again every eighth cycle while it is away.
  EXPECT_EQ(world.when("main", term_js::kShowCard), std::vector<std::uint64_t>{69});
  EXPECT_EQ(world.when("visibility"), (std::vector<std::uint64_t>{41, 44, 47}));
  EXPECT_EQ(entries.back().second["card"], "self#1");
  // Without the companion app no kept tab is opened, read or closed.
  for (const auto& d : world.done) EXPECT_EQ(d.what.find("kept_close"), std::string::npos);
  EXPECT_TRUE(world.when("card", selftest::kept_key("t")).empty());
}

TEST_F(TermStep, NothingHappensUntilTheCardPageIsAttached) {
  cycles(1000, 100);
  EXPECT_TRUE(world.done.empty());
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(run.started);
}

TEST_F(TermStep, WithTheCompanionAKeptTabIsOpenedReadAndClosed) {
  world.has_companion = true;
  cycles(5, 200);
  EXPECT_EQ(world.when("card", selftest::kept_key("t")), std::vector<std::uint64_t>{16});
  EXPECT_EQ(at["keptCardApp"], 20u);  // waits for d = 4 although the shell is there at once
  EXPECT_EQ(world.when("card", term_js::kKeptCard), std::vector<std::uint64_t>{20});
  EXPECT_EQ(world.when("card", selftest::kept_key("[")), std::vector<std::uint64_t>{21});
  EXPECT_EQ(at["keptCardPage"], 23u);
  EXPECT_EQ(entries[3].second["front"], "Agent");
  EXPECT_EQ(
      world.when("card", "window.__FRAMEWORK__.invoke(\"kept_close\", {\"id\":11}).catch(() => {})")
          .size(),
      1u);
  EXPECT_TRUE(selftest::TERM_DONE);
}

// What a phase waits for, when it never comes: the phase goes on at its limit.
TEST(TermLimits, APhaseWhoseTestFailsGoesOnAtItsLimit) {
  struct Case {
    const char* what;
    std::function<void(FakeTerm&)> spoil;
    const char* entry;
    std::uint64_t cycle;
  };
  const Case cases[] = {
      {"three frames sent", [](FakeTerm& w) { w.sent = 3; }, "watchingApp", 5 + 40},
      {"a count that is no integer", [](FakeTerm& w) { w.sent = 4.0; }, "watchingApp", 5 + 40},
      {"a scale the frame does not follow", [](FakeTerm& w) { w.scale = 2; }, "clipApp",
       38 + 60 + 3},
      {"a non-numeric scale, judged as 1", [](FakeTerm& w) { w.scale = "2"; }, "clipApp", 42},
      {"an area top of -100.5", [](FakeTerm& w) { w.burst_top = -100.5; }, "clipApp", 39 + 20 + 1},
      {"a visibility nobody can tell", [](FakeTerm& w) { w.shown_unknown = true; }, "emptyClipApp",
       42 + 40 + 1},
      {"a hole count of 1.0", [](FakeTerm& w) { w.hole_count = 1.0; }, "backApp", 45 + 60 + 1},
  };
  for (const auto& c : cases) {
    selftest::TERM_DONE = false;
    FakeTerm world;
    selftest::TermRun run;
    selftest::Entries entries;
    c.spoil(world);
    std::uint64_t found = 0;
    for (std::uint64_t n = 1; n <= 300; ++n) {
      world.cycle = n;
      if (n == 5) world.attached = true;
      selftest::term_cycle(world, run, n, entries);
      for (const auto& [key, _] : entries)
        if (!found && key == c.entry) found = n;
    }
    EXPECT_EQ(found, c.cycle) << c.what;
    EXPECT_TRUE(selftest::TERM_DONE) << c.what;
  }
}

TEST_F(TermStep, AtScaleTwoTheFrameIsExpectedInPhysicalPixels) {
  scaled(2);
  cycles(5, 200);
  EXPECT_EQ(at, kPrompt);
}

TEST(TermReads, SteppedInAndWatchingAgain) {
  const json in = {{"mode", "in"}, {"screen", "started as: open self#1\r\n"}};
  const json watch = {
      {"mode", "watching"}, {"running", true}, {"screen", "started as: open --watch self#1"}};
  EXPECT_TRUE(selftest::stepped_in(in));
  EXPECT_FALSE(selftest::stepped_in(watch));
  EXPECT_TRUE(selftest::watching_again(watch));
  json both = watch;
  both["screen"] = "started as: open self#1\nstarted as: open --watch self#1";
  EXPECT_FALSE(selftest::watching_again(both));
  json stopped = watch;
  stopped["running"] = false;
  EXPECT_FALSE(selftest::watching_again(stopped));
  EXPECT_EQ(selftest::screen_of({{"screen", 3}}), "");
  EXPECT_EQ(selftest::screen_of(nullptr), "");
}

}  // namespace
