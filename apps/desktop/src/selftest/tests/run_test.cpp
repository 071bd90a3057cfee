// Whole runs of ombrel-desktop-selftest: a normal run long enough to reach
// its cycle-bound actions, and waits runs that end through the app menu.
// Each report is read as the file the run left behind.
#include "selftest/tests/self_test_run.h"

namespace {

using selftest_run::json;
using selftest_run::slurp;
using selftest_run::written_sorted;
using namespace std::chrono_literals;

// The fake helper is the front door: after its hello it reports the chosen
// server's helper ("first") running with its version, as a front door does
// for each server it keeps.
const json kHelper = {
    {"state", "running"}, {"version", "0.1.28"}, {"build", "fake-build"}, {"talk", 1}};
const json kScenario = {
    {"hello",
     {{"event", "hello"},
      {"state", "running"},
      {"talk", 1},
      {"front", 1},
      {"build", "fake-build"}}},
    {"say",
     json::array({json{{"event", "ombrel"}, {"key", "first"}, {"helper", kHelper}}.dump()})}};

class SelfTestRuns : public selftest_run::SelfTestRun {
 protected:
  void SetUp() override {
    SelfTestRun::SetUp();
    scenario(kScenario);
  }
};

TEST_F(SelfTestRuns, ANormalRunReportsTheHelperTheWindowsAndThePageFactsAndQuits) {
  // 11 s reach cycle 40 (the facts probe) with time to spare; the meters
  // window opens on the stand-in's bad variant and closes on cycle 32.
  env["OMBREL_SELF_TEST_SECONDS"] = "+11";
  env["OMBREL_SELF_TEST_WINDOW"] = "shown";
  env["OMBREL_SELF_TEST_PROBE"] = "1";
  env["OMBREL_SELF_TEST_RECHECK"] = "2";
  env["OMBREL_SELF_TEST_BAD"] = origin;
  start_app();
  ASSERT_TRUE(selftest_run::wait_until([&] { return !reports("result").empty(); }, 40s))
      << slurp(log());
  screenshot("selftest-normal");
  ASSERT_EQ(wait_app(60s), 0) << slurp(log());

  const std::string text = report_text();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(written_sorted(text, 2)) << text;
  const json r = json::parse(text);
  EXPECT_EQ(r["server"], origin);
  ASSERT_TRUE(r["helperHello"].is_object()) << text;
  EXPECT_EQ(r["helperHello"]["state"]["version"], "0.1.28") << text;
  EXPECT_EQ(r["helperNow"]["version"], "0.1.28") << text;
  EXPECT_EQ(r["frontActive"], true);
  EXPECT_EQ(r["frontFellBack"], false);
  EXPECT_EQ(r["firstRouted"], true);
  // The helper may have said hello before the run began: then it is seen at
  // once, on the first cycle, at 0 ms.
  EXPECT_TRUE(r["helperHello"]["ms"].is_number_unsigned()) << text;
  EXPECT_EQ(r["mainWindow"], (json{{"minimised", false}, {"visible", true}}));
  EXPECT_EQ(r["ensureCurrent"], (json{{"ok", true}}));
  EXPECT_TRUE(r["helperStatusReply"].is_object() && !r["helperStatusReply"].contains("error"))
      << text;
  EXPECT_EQ(r["rubberBandEdges"], (json{{"main", nullptr}}));  // the meters window is gone
  EXPECT_EQ(r["microphoneNeedsFocus"], (json{{"main", nullptr}}));
  EXPECT_EQ(r["term"], json::object());
  EXPECT_NE(r["appLog"].get<std::string>().find("front: "), std::string::npos);

  // The facts probe ran in the server's page and posted what it found there.
  const json facts = reports("result").front();
  EXPECT_EQ(facts["variant"], "web");
  EXPECT_EQ(facts["internals"], true);
  EXPECT_EQ(facts["entry"], "loaded");
  EXPECT_TRUE(facts["appInfo"].is_object() && !facts["appInfo"].contains("error")) << facts;
  const std::string logged = slurp(log());
  EXPECT_NE(logged.find("quit: the helpers have stopped"), std::string::npos);
  // RECHECK 2 started one update check, on cycle 8 (the stand-in names no
  // app version, so it ends there).
  const std::string check = "update: the person's check could not finish";
  const auto first = logged.find(check);
  EXPECT_NE(first, std::string::npos) << logged;
  EXPECT_EQ(logged.find(check, first + 1), std::string::npos) << logged;
}

// The waits run's two ways through the app menu: its Control-Q key, which
// GTK's accelerators carry to the quit item, and the quit item itself.
class WaitsRuns : public SelfTestRuns, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaitsRuns, MeasureTheUpdateFlowAndQuitThroughTheAppMenu) {
  const std::string how = GetParam();
  env["OMBREL_SELF_TEST_WAITS"] = "http://127.0.0.1:9";
  env["OMBREL_SELF_TEST_WAITS_SHORT"] = "";
  env["OMBREL_SELF_TEST_WINDOW"] = "shown";
  env["OMBREL_SELF_TEST_QUIT"] = how;
  start_app();
  ASSERT_EQ(wait_app(90s), 0) << slurp(log());

  const std::string text = report_text();
  EXPECT_TRUE(written_sorted(text, -1)) << text;
  const json r = json::parse(text, nullptr, false);
  ASSERT_TRUE(r.is_object()) << text;
  EXPECT_EQ(r["helperBefore"], (json{{"answers", true}, {"front", true}, {"state", "running"}}));
  EXPECT_EQ(r["helperAfter"]["answers"], true) << text;
  ASSERT_EQ(r["waits"].size(), 1u) << text;
  const json& flow = r["waits"][0];
  EXPECT_EQ(flow["press"], "A new Ombrel is ready: Restart now");
  EXPECT_EQ(flow["before"], "A new Ombrel is ready");
  ASSERT_FALSE(flow["then"].empty()) << text;
  // The pretended update's installer fails after its 2 s, and the screen says so.
  EXPECT_EQ(flow["then"].back()["shows"], "Ombrel 9.9.9 could not be installed") << text;

  const json item = {{"key", "q"}, {"menu", "Ombrel"}, {"system", false}, {"title", "Quit Ombrel"}};
  EXPECT_EQ(r["menu"], (json{{"quits", json::array({item})}, {"wants", "Quit Ombrel"}})) << text;
  const json& quit = r["quit"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : quit.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"awayMs", "how", "lastMs", "longestMs", "pressedAt",
                                            "shown"}));
  EXPECT_EQ(quit["how"], how);
  EXPECT_GE(quit["shown"].get<std::uint64_t>(), 1u);
  // The app menu quit the app: the windows went first. The process could not
  // end before the 3 s pause ahead of the helpers' stop, and the passes went
  // on every 20 ms until it did, so the last one lies well past 2 s.
  ASSERT_TRUE(quit["awayMs"].is_number()) << text;
  EXPECT_GE(quit["lastMs"].get<std::uint64_t>(), quit["awayMs"].get<std::uint64_t>());
  EXPECT_GE(quit["lastMs"].get<std::uint64_t>(), 2000u);
  EXPECT_GT(quit["pressedAt"].get<std::uint64_t>(), 0u);
  EXPECT_NE(slurp(log()).find("quit: the windows are away"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, WaitsRuns, ::testing::Values("key", "menu"));

}  // namespace
