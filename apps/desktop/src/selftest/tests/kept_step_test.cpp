// The kept-session step walked cycle by cycle: its timeline counted from the
// first cycle with a drawer view, the scenarios' rows, and the marker loop
// run in a real shell.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_worlds.h"
#include "selftest/kept_scripts.h"
#include "selftest/probes.h"

namespace {

using namespace selftest_test;
using selftest::KeptAct;
namespace fs = std::filesystem;
namespace scripts = selftest::kept_scripts;

// Walks the kept-session step through whole scenarios and checks in which cycle each action lands.
// The fixture's loop moves the fake world and the step on together; the step notes the first cycle
// with a drawer view as its base and looks up what is due by the distance from it. Actions are
// read back from the world's record and findings from the entries, in order. The last test leaves
// the fakes and runs the marker loop in a real shell.
struct KeptStep : ::testing::Test {
  FakeKept world;
  selftest::KeptRun run;
  selftest::Entries entries;
  fs::path dir;

  void SetUp() override {
    // The environment is shared by all tests of the process, so a variable set by one would change
    // the timeline of the next. Tests set their own after this.
    for (const char* name : {"OMBREL_SELF_TEST_KEPT_COUNT", "OMBREL_SELF_TEST_KEPT_DO",
                             "OMBREL_SELF_TEST_SEAL_DRAWER", "OMBREL_SELF_TEST_LANDED_FOLDER"})
      ::unsetenv(name);
    selftest::KEPT_STOP = false;
    std::string tmpl = (fs::temp_directory_path() / "kept-step-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir); }

  // Cycles `from` to `to`, the drawer view there from cycle `view_at` on.
  void cycles(const std::string& scenario, std::uint64_t from, std::uint64_t to,
              std::uint64_t view_at = 1) {
    // With the default view_at the base is 1, so a row at offset d acts in cycle d + 1: offset 34
    // shows up as cycle 35. Both ends of the range are run.
    for (std::uint64_t n = from; n <= to; ++n) {
      world.cycle = n;
      world.view = n >= view_at;
      selftest::kept_cycle(world, run, scenario, n, entries);
    }
  }
};

TEST(KeptTimeline, EachOffsetHasTheRowsOfItsScenario) {
  struct Case {
    const char* scenario;
    bool command_file;
    std::uint64_t d;
    std::vector<KeptAct> acts;
  };
  // Unknown scenarios, "other" here, still get the probe, the tabs and the look. A command file
  // takes away scenario 2's interrupt and closing but not its look, and names are matched by case,
  // so "Landed" has no row at 24.
  const Case cases[] = {
      {"1", false, 6, {KeptAct::DrawerProbe}},
      {"other", false, 6, {KeptAct::DrawerProbe}},
      {"other", false, 44, {KeptAct::Tabs}},
      {"other", false, 48, {KeptAct::Look}},
      {"other", false, 34, {}},
      {"1", false, 7, {}},
      {"1", false, 4, {}},
      {"landed", false, 114, {}},
      {"landed", false, 112, {KeptAct::AfterClose}},
      {"seal", false, 8, {KeptAct::Seal}},
      {"1", false, 34, {KeptAct::MarkerLoop}},
      {"order1", false, 34, {KeptAct::TabDrag}},
      {"order1", false, 18, {KeptAct::KeyT}},
      {"2", false, 34, {KeptAct::Interrupt}},
      {"2", true, 34, {}},
      {"2", true, 52, {}},
      {"2", true, 48, {KeptAct::Look}},
      {"2", false, 52, {KeptAct::CloseAll}},
      {"2", false, 64, {KeptAct::AfterClose}},
      {"order2", false, 56, {KeptAct::CloseAll}},
      {"1", false, 52, {KeptAct::ShowNoClip}},
      {"Landed", false, 24, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selftest::kept_due(c.scenario, c.command_file, c.d), c.acts)
        << c.scenario << " " << c.d;
}

TEST_F(KeptStep, ADrawerViewFirstFoundInCycle17ProbesIn23AndReadsTheTabsIn61) {
  // The base is 17, so the probe at offset 6 falls in cycle 23 and the tabs at offset 44 in cycle
  // 61.
  cycles("any", 1, 130, 17);
  EXPECT_EQ(run.base, 17u);
  EXPECT_EQ(world.when("drawer", scripts::kDrawerProbe), std::vector<std::uint64_t>{23});
  EXPECT_EQ(world.when("drawer", scripts::kTabs), std::vector<std::uint64_t>{61});
  // Offset 48 records; nothing else runs for another scenario.
  EXPECT_EQ(keys(entries), (std::vector<std::string>{"keptPage", "keptApp", "keptScreen"}));
  // The look at offset 48 leaves no trace here, since the fake world does not record reads of the
  // page, report or screen.
  EXPECT_EQ(world.done.size(), 2u);
}

TEST_F(KeptStep, BeforeADrawerViewNothingRunsNotEvenTheCommandFile) {
  std::ofstream(dir / "do") << "done\n";
  ::setenv("OMBREL_SELF_TEST_KEPT_DO", (dir / "do").c_str(), 1);
  // The view would come in cycle 1000, beyond the range, so the base keeps its 0, which means not
  // begun. The "done" in the file would set KEPT_STOP if it were read.
  cycles("2", 1, 60, 1000);
  EXPECT_EQ(run.base, 0u);
  EXPECT_FALSE(selftest::KEPT_STOP);
  EXPECT_TRUE(entries.empty());
}

TEST_F(KeptStep, ScenarioOneTypesTheMarkerLoopIntoTheFirstSessionAndPlacesTheDrawer) {
  ::setenv("OMBREL_SELF_TEST_KEPT_COUNT", (dir / "count").c_str(), 1);
  // The first session is 7: the key "07" is read as a number, and the keys "-1" and "x" do not get
  // in its way.
  world.report = {{"owners", {{"9", "drawer"}, {"07", "drawer"}, {"-1", "x"}, {"x", "y"}}},
                  {"view", {{"hidden", false}}}};
  cycles("1", 1, 80);
  const auto marker = scripts::write(7, scripts::marker_loop(dir / "count"));
  EXPECT_EQ(world.when("drawer", marker), std::vector<std::uint64_t>{35});
  EXPECT_EQ(world.when("drawer", selftest::kept_key("d")), std::vector<std::uint64_t>{19});
  EXPECT_EQ(world.when("drawer", selftest::kept_key("E")), std::vector<std::uint64_t>{27});
  // The three placements are at offsets 50, 52 and 54, and each leaves its own entry, drawerMenu,
  // drawerModal and drawerBack.
  EXPECT_EQ(world.when("main", scripts::drawer_show(true, true)), std::vector<std::uint64_t>{51});
  EXPECT_EQ(world.when("main", scripts::drawer_show(false, false)), std::vector<std::uint64_t>{53});
  EXPECT_EQ(world.when("main", scripts::drawer_show(true, false)), std::vector<std::uint64_t>{55});
  EXPECT_EQ(keys(entries), (std::vector<std::string>{"keptPage", "keptApp", "keptScreen",
                                                     "drawerMenu", "drawerModal", "drawerBack"}));
  EXPECT_EQ(entries[2].second, "screen of 7");
  EXPECT_EQ(entries[3].second, json({{"hidden", false}}));
}

TEST_F(KeptStep, ScenarioTwoCountsInterruptsAndClosesWithoutACommandFile) {
  ::setenv("OMBREL_SELF_TEST_KEPT_COUNT", (dir / "count").c_str(), 1);
  // The blanks around the number are there on purpose: the count must still be read as the number
  // 12.
  std::ofstream(dir / "count") << " 12\n";
  world.report["owners"] = {{"3", "drawer"}, {"5", "drawer"}};
  cycles("2", 1, 70);
  EXPECT_EQ(keys(entries), (std::vector<std::string>{
                               "keptCountEarly", "keptCountBefore", "keptCountAfter", "keptPage",
                               "keptApp", "keptScreen", "keptCountLater", "keptAfterClose"}));
  EXPECT_EQ(entries[0].second, 12);
  // Byte 3 is Ctrl-C. It goes to the first session only, while the closing at offset 52 reaches
  // both sessions in the same cycle.
  EXPECT_EQ(world.when("drawer", scripts::write(3, "\x03")), std::vector<std::uint64_t>{35});
  EXPECT_EQ(world.when("drawer", scripts::close(3)), std::vector<std::uint64_t>{53});
  EXPECT_EQ(world.when("drawer", scripts::close(5)), std::vector<std::uint64_t>{53});
}

TEST_F(KeptStep, ScenarioTwoWithAMissingCommandFileCountsNothingAndClosesNothing) {
  ::setenv("OMBREL_SELF_TEST_KEPT_DO", (dir / "missing").c_str(), 1);
  world.report["owners"] = {{"3", "drawer"}};
  // Long enough to pass offsets 52 and 64, so the missing close and close report are not just
  // still to come. Naming a command file is enough to switch the timeline; the file need not
  // exist.
  cycles("2", 1, 120);
  EXPECT_EQ(keys(entries), (std::vector<std::string>{"keptPage", "keptApp", "keptScreen"}));
  EXPECT_TRUE(world.when("drawer", scripts::close(3)).empty());
}

TEST_F(KeptStep, WithoutASessionNothingIsTypedAndTheScreenIsNull) {
  cycles("2", 1, 50);
  EXPECT_EQ(keys(entries),
            (std::vector<std::string>{"keptCountEarly", "keptCountBefore", "keptCountAfter",
                                      "keptPage", "keptApp", "keptScreen"}));
  // No count file is named, so the count is recorded as null instead of being left out; the screen
  // below is null for want of a session.
  EXPECT_EQ(entries[1].second, nullptr);
  EXPECT_EQ(entries[5].second, nullptr);
  for (const auto& d : world.done)
    EXPECT_EQ(d.what.find("kept_write"), std::string::npos) << d.what;
}

TEST_F(KeptStep, LandedRemovesItsFolderAndLooksAtTheLeftSessions) {
  // The inner folder makes the removal prove that it takes a folder with contents.
  fs::create_directories(dir / "landed" / "inner");
  ::setenv("OMBREL_SELF_TEST_LANDED_FOLDER", (dir / "landed").c_str(), 1);
  cycles("landed", 1, 120);
  EXPECT_FALSE(fs::exists(dir / "landed"));
  EXPECT_EQ(keys(entries),
            (std::vector<std::string>{"landedStarted", "landedRemoved", "keptPage", "keptApp",
                                      "keptScreen", "landedPage", "landedApp", "landedMovedPage",
                                      "landedMovedApp", "landedScreen", "keptAfterClose"}));
  EXPECT_EQ(entries[0].second, json({{"app", world.report}, {"ids", json::array()}}));
  EXPECT_EQ(entries[1].second, true);
  // The report names no session, so the id falls back to 0, which is also where the typing below
  // goes.
  EXPECT_EQ(entries[9].second, "screen of 0");
  // Offsets 64 and 96. Each request is followed by a pause in the same cycle, as the next line
  // checks.
  EXPECT_EQ(world.when("drawer", scripts::kLeftSessions), (std::vector<std::uint64_t>{65, 97}));
  EXPECT_EQ(world.when("pause", "300"), (std::vector<std::uint64_t>{65, 97}));
  EXPECT_EQ(world.when("drawer", scripts::kMoveLeft), std::vector<std::uint64_t>{69});
  EXPECT_EQ(world.when("drawer", scripts::write_noted(0, "\x03")), std::vector<std::uint64_t>{81});
  // The shell strips the quotes and prints moved-ok, so the output can be told from the typed line
  // on a screen.
  EXPECT_EQ(world.when("drawer", scripts::write(0, "echo moved-\"ok\"\r")),
            std::vector<std::uint64_t>{85});
}

TEST_F(KeptStep, LandedWithoutAFolderRecordsThatNothingWasRemoved) {
  // Thirty cycles reach offset 29, enough for the removal row; with no folder named the entry is
  // still written, as false.
  cycles("landed", 1, 30);
  EXPECT_EQ(entries[1], (std::pair<std::string, json>{"landedRemoved", false}));
}

TEST_F(KeptStep, SealRunsTheScriptItsFileHolds) {
  std::ofstream(dir / "seal.js") << "window.sealed = 1";
  ::setenv("OMBREL_SELF_TEST_SEAL_DRAWER", (dir / "seal.js").c_str(), 1);
  cycles("seal", 1, 20);
  // The file's text reaches the drawer unchanged, at offset 8.
  EXPECT_EQ(world.when("drawer", "window.sealed = 1"), std::vector<std::uint64_t>{9});
}

// The marker loop as a real shell runs it: the path lands as one word, quote and all.
TEST_F(KeptStep, TheMarkerLoopCountsIntoAPathWithAQuote) {
  const fs::path count = dir / "it's a count";
  std::string line = scripts::marker_loop(count);
  ASSERT_TRUE(line.ends_with('\r'));
  // The trailing carriage return stands for the Enter key. In a script file the shell would take
  // it as part of the last word.
  line.pop_back();
  std::ofstream(dir / "loop.sh") << line << "\n";
  // The loop does not end by itself, so it runs in the background and its process id goes to a
  // file; std::system then returns at once and the test can stop the loop later.
  const std::string started = "bash '" + (dir / "loop.sh").string() + "' > '" +
                              (dir / "out").string() + "' & echo $! > '" + (dir / "pid").string() +
                              "'";
  ASSERT_EQ(std::system(started.c_str()), 0);
  std::optional<std::uint64_t> n;
  // Waits up to ten seconds, 200 times 50 ms, and ends as soon as a count can be read.
  for (int i = 0; i < 200 && !(n = selftest::read_count(count)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream pid(dir / "pid");
  int loop = 0;
  pid >> loop;
  // An unreadable id leaves 0, and kill with 0 would signal the test's own process group, so this
  // must stop the test first.
  ASSERT_GT(loop, 0);
  ::kill(loop, SIGKILL);
  // Asserted only after the kill, so a missing count does not leave the loop running.
  ASSERT_TRUE(n.has_value());
  EXPECT_GE(*n, 1u);
  std::ifstream out(dir / "out");
  std::string first;
  std::getline(out, first);
  EXPECT_EQ(first, "kept-marker");
}

}  // namespace
