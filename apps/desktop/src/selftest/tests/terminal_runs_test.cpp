// Whole runs of ombrel-desktop-selftest for the terminal steps: a kept
// session typed into and read back through the command file, and the card
// terminal walked through its phases. Each run is as short as its step
// allows; its report is read as the file the run left behind.
#include <fstream>

#include "keeper/client.h"
#include "selftest/tests/self_test_run.h"

namespace {

using selftest_run::json;
using selftest_run::slurp;
using selftest_run::wait_until;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TerminalRuns : public selftest_run::SelfTestRun {
 protected:
  // The fake helper's card session ticks often, so the watch shows soon.
  void SetUp() override {
    SelfTestRun::SetUp();
    scenario({{"open", {{"tick_ms", 100}}}});
    env["OMBREL_SELF_TEST_WINDOW"] = "shown";
  }
  std::string screen_of(const json& report) const {
    return report.value("screen", json()).is_string() ? report["screen"].get<std::string>() : "";
  }
  // The stand-in again, its first page opening the card terminal for `card` at once.
  void serve_card(const std::string& card) {
    kill(server, SIGTERM);
    ASSERT_EQ(selftest_run::wait_exit(server, 10s), 0);
    const fs::path said = root / "standin-card.out";
    server = selftest_run::spawn(
        {(fs::path(std::getenv("OMBREL_BUILD_DIR")) / "bin" / "standin-server").string(), "--port",
         "0", "--report", (root / "report.jsonl").string(), "--card", card},
        {}, said);
    ASSERT_TRUE(wait_until([&] { return slurp(said).find('\n') != std::string::npos; }, 10s))
        << slurp(said);
    origin = slurp(said).substr(0, slurp(said).find('\n'));
    std::ofstream(root / "data" / "prefs.json") << json{{"server", origin}}.dump();
  }
  // Kept shell `id`'s screen, read from its host on a connection of the test's own.
  std::string shell_text(int id) const {
    auto conn = vsl_keeper::client::Conn::connect(
        root / "data" / "keeper" / (std::to_string(id) + ".sock"), "control", "selftest-test",
        [](vsl_keeper::client::Event) {});
    if (!conn) return "";
    auto text = (*conn)->call(json{{"t", "text"}, {"lines", 0}});
    (*conn)->detach();
    return text && (*text)["screen"].is_string() ? (*text)["screen"].get<std::string>() : "";
  }
  void command(const std::string& line) {
    std::ofstream(root / "do", std::ios::app) << line << "\n";
  }
  bool logged(const std::string& line, std::chrono::milliseconds limit = 30s) const {
    return wait_until([&] { return slurp(log()).find(line) != std::string::npos; }, limit);
  }
};

// Scenario "1": the drawer's own shortcuts split its tab right and then
// down, each new pane with a kept shell of its own, and the drawer view is
// cut and clipped as the server's page asks.
TEST_F(TerminalRuns, TheFirstKeptRunSplitsTheDrawersTabByItsShortcuts) {
  env["OMBREL_SELF_TEST_KEPT"] = "1";
  env["OMBREL_SELF_TEST_KEPT_COUNT"] = (root / "count").string();
  env["OMBREL_SELF_TEST_SECONDS"] = "22";
  start_app();
  ASSERT_EQ(wait_app(90s), 0) << slurp(log());
  const json term = report()["term"];
  const json& page = term["keptPage"];
  EXPECT_EQ(page["tabs"], json::array({"shell 1"})) << page.dump();
  EXPECT_EQ(page["panes"], json::array({1, 2, 3})) << page.dump();
  EXPECT_EQ(page["splits"], json::array({"h", "v"})) << page.dump();
  EXPECT_EQ(page["canvases"], 3) << page.dump();
  ASSERT_TRUE(term["keptScreen"].is_string()) << term.dump();
  EXPECT_NE(term["keptScreen"].get<std::string>().find("\nkept-marker\n"), std::string::npos)
      << term["keptScreen"];
  // The server's page cut a hole out of the drawer view, then clipped it
  // away, then showed it whole again.
  const json size = {{"height", 360}, {"width", 900}};
  EXPECT_EQ(term["drawerMenu"]["size"], size) << term.dump();
  EXPECT_EQ(term["drawerMenu"]["hidden"], false);
  EXPECT_EQ(term["drawerMenu"]["cut"]["holes"], 1);
  EXPECT_EQ(term["drawerModal"]["hidden"], true);
  EXPECT_EQ(term["drawerBack"]["hidden"], false);
  EXPECT_EQ(term["drawerBack"]["cut"]["holes"], 0);
}

// Scenario "2" steered line by line: what is typed reaches the drawer's
// kept shell, the snapshot reads it back from the shell's own host, and
// the run ends once the shells are closed and "done" is written.
TEST_F(TerminalRuns, AKeptSessionIsTypedIntoAndReadBackThroughTheCommandFile) {
  env["OMBREL_SELF_TEST_KEPT"] = "2";
  env["OMBREL_SELF_TEST_KEPT_DO"] = (root / "do").string();
  env["OMBREL_SELF_TEST_SECONDS"] = "90";
  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  // Keys reach the shell once the drawer's page is attached to it.
  ASSERT_TRUE(wait_until([&] {
    auto conn =
        vsl_keeper::client::Conn::connect(root / "data" / "keeper" / "1.sock", "control",
                                          "selftest-test", [](vsl_keeper::client::Event) {});
    if (!conn) return false;
    const bool watched = (*conn)->hello().value("viewers", 0) >= 1;
    (*conn)->detach();
    return watched;
  })) << slurp(log());
  command("write 1 echo typed-$((6*7))");
  ASSERT_TRUE(wait_until([&] { return shell_text(1).find("typed-42") != std::string::npos; }))
      << shell_text(1);
  command("report one 1");
  const fs::path one = root / "do.one";
  ASSERT_TRUE(wait_until([&] { return fs::exists(one); })) << slurp(log());
  json snapshot;
  ASSERT_TRUE(wait_until([&] {
    snapshot = json::parse(slurp(one), nullptr, false);
    return !snapshot.is_discarded();
  }));
  screenshot("selftest-kept-drawer");
  ASSERT_TRUE(snapshot["screen"].is_string()) << snapshot.dump();
  EXPECT_NE(snapshot["screen"].get<std::string>().find("typed-42"), std::string::npos)
      << snapshot.dump();
  EXPECT_EQ(snapshot["app"]["owners"]["1"], "drawer") << snapshot.dump();
  // The drawer page answered (its findings, or what it knows without them).
  EXPECT_TRUE(snapshot["page"].is_object() && !snapshot["page"].contains("raw") &&
              !snapshot["page"].contains("noView"))
      << snapshot.dump();
  EXPECT_EQ(slurp(one).find('\n'), std::string::npos);

  command("close");
  ASSERT_TRUE(wait_until([&] { return keeper_hosts().empty(); })) << slurp(log());
  command("done");
  ASSERT_EQ(wait_app(60s), 0) << slurp(log());
  json term = report()["term"];
  ASSERT_TRUE(term.contains("keptAfterClose")) << term.dump();
  EXPECT_EQ(term["keptAfterClose"]["owners"], json::object()) << term.dump();
  EXPECT_EQ(term["keptAfterClose"]["shells"], json::array());
}

// The card terminal from watching through stepping in, typing and leaving to
// its placements, a page change and its return; the step ends the run.
TEST_F(TerminalRuns, TheCardTerminalWalksItsPhasesAndEndsTheRun) {
  serve_card("Self#1");
  env["OMBREL_SELF_TEST_TERM"] = "1";
  env["OMBREL_SELF_TEST_SECONDS"] = "0";
  start_app();
  ASSERT_TRUE(logged("self-test: term probe sent (ok)")) << slurp(log());
  ASSERT_TRUE(logged("term: self#1: stepped in")) << slurp(log());
  std::this_thread::sleep_for(1s);  // the view's paint of the stepped-in screen
  screenshot("selftest-card-terminal");
  ASSERT_EQ(wait_app(120s), 0) << slurp(log());
  json term = report()["term"];  // a missing entry reads as null

  EXPECT_NE(screen_of(term["watchingApp"]).find("tick "), std::string::npos)
      << term["watchingApp"].dump();
  json& watching = term["watchingPage"];
  EXPECT_EQ(watching["internals"], true) << watching.dump();
  for (const char* refused :
       {"screenStateRefused", "appInfoRefused", "showRefused", "writeWatching"})
    EXPECT_EQ(watching[refused]["ok"], false) << refused << ": " << watching.dump();
  EXPECT_EQ(watching["writeWatching"]["value"],
            "Step in first: watching sends nothing to the agent.");

  EXPECT_EQ(term["inApp"]["mode"], "in");
  EXPECT_NE(screen_of(term["inApp"]).find("typed: hello from the card"), std::string::npos)
      << term["inApp"].dump();
  EXPECT_EQ(term["inPage"]["writeIn"], true) << term["inPage"].dump();
  EXPECT_EQ(term["leftApp"]["mode"], "watching");
  EXPECT_EQ(term["leftPage"]["leave"], true);
  EXPECT_EQ(term["quitApp"]["mode"], "watching");
  EXPECT_EQ(term["quitPage"]["quit"], true);

  EXPECT_EQ(watching["visibility"], "visible");
  EXPECT_EQ(watching["frameRan"], true);
  // The burst of placements leaves the view on the clip, the page's area
  // drawn 100 points above it; the empty clip hides it; the hole is cut.
  EXPECT_EQ(term["clipApp"]["view"]["position"], json({40, 220})) << term["clipApp"].dump();
  EXPECT_EQ(term["clipApp"]["view"]["size"], json({720, 320}));
  EXPECT_EQ(term["clipPage"]["areaTop"], -100) << term["clipPage"].dump();
  EXPECT_EQ(term["emptyClipApp"]["view"]["hidden"], true) << term["emptyClipApp"].dump();
  EXPECT_EQ(term["backApp"]["view"]["size"], json({720, 420})) << term["backApp"].dump();
  EXPECT_EQ(term["backApp"]["cut"]["holes"], 1);
  EXPECT_EQ(term["backPage"]["areaTop"], 0) << term["backPage"].dump();

  EXPECT_EQ(term["afterPageChangedApp"]["card"], nullptr) << term["afterPageChangedApp"].dump();
  EXPECT_EQ(term["beforeQuitApp"]["card"], "self#1") << term["beforeQuitApp"].dump();
  EXPECT_EQ(term["beforeQuitApp"]["attached"], true);
  EXPECT_EQ(term["beforeQuitApp"]["running"], true);
}

}  // namespace
