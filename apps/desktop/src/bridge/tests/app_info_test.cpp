// The app facts for each kind of caller, as golden JSON.
#include "bridge/app_info.h"

#include <gtest/gtest.h>

#include "account/hosted.h"
#include "bridge/guards.h"
#include "bridge/tests/servers.h"
#include "ombrels/tests/temp_app.h"

namespace bridge {
namespace {

using desktop_main::Caller;
using ombrels_test::TempApp;


// The follow view's keys with what a fresh app shows.
std::string follow_json() {
  return R"j({"app":"1.4.0 (2026-12-01, abcdef1)","running":null,"wouldRun":null,"builtin":null,)j"
         R"j("expected":null,"behind":false,"getting":false,"problem":null,"note":null,"advice":null})j";
}

// Builds the expected text by hand, so comparing it with dump() checks the order of the keys as
// well as their values. The computer, helper, server and api arguments must already be JSON,
// either null, an object or a quoted string; only window gets its quotes here.
std::string facts(const std::string& window, const std::string& computer, const std::string& helper,
                  const std::string& server, bool account, bool terminals, const std::string& api) {
  // Turns on cardTerm, keptTerm and huddleClaude, which follow the window alone and not the
  // server.
  const bool main = window == "main";
  auto yes = [](bool b) { return b ? "true" : "false"; };
  return std::string(R"j({"app":"Ombrel","version":"1.4.0","build":"1.4.0 (2026-12-01, abcdef1)",)j") +
         R"j("follow":)j" + follow_json() + R"j(,"system":"linux","dev":false,"window":")j" + window +
         R"j(","computer":)j" + computer + R"j(,"helper":)j" + helper +
         R"j(,"bar":{"inset":0,"buttons":"system-right"},"server":)j" + server +
         R"j(,"linkScheme":"ombrel","cardTerm":)j" + yes(main) + R"j(,"ombrelAccount":)j" +
         yes(account) + R"j(,"keptTerm":)j" + yes(main) + R"j(,"ombrelsScreen":true,"termWorkspace":)j" +
         yes(terminals) + R"j(,"termRemote":)j" + yes(terminals) + R"j(,"termAgent":)j" +
         yes(terminals) + R"j(,"termSeal":)j" + yes(terminals) + R"j(,"huddleBridge":1,"huddleClaude":)j" +
         yes(main) + R"j(,"apiFetch":)j" + api +
         R"j(,"termHoles":true,"ownMeters":true,"newWindow":true})j";
}

// Only the state differs between the callers tested; the other helper facts keep their empty
// values.
std::string helper_json(const std::string& state) {
  return R"j({"state":")j" + state +
         R"j(","version":null,"build":null,"computer":null,"working":0,"olderThanServer":false,)j"
         R"j("newerThanServer":false,"busyPid":null,"detail":null})j";
}

// The app's own screen gets its facts even with no server chosen: computer, server and apiFetch
// are null, while the terminal facts are already true.
TEST(AppInfo, NoServerChosen) {
  TempApp t;
  auto info = app_info(Caller{"main", "main", "app://localhost/index.html"}, *t.app);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->dump(),
            facts("main", "null", helper_json("stopped"), "null", false, true, "null"));
  // Counts top-level keys only, so those inside follow, helper and bar are not included.
  EXPECT_EQ(info->size(), 26u);
}

// Two servers are set up with different computers and API addresses, so a fact taken from the
// wrong server shows up in the comparison. The app's own screens get the chosen server's facts; a
// server's page gets those of its own server.
TEST(AppInfo, ForEachKindOfCaller) {
  TempApp t;
  t.app->set_origin(kChosen);
  server::ServerFile own;
  own.api = "https://db.a.example";
  t.app->server_file.set(own);
  // The chosen server's computer record lies under .ombrel and the held server's under home-0,
  // which is how m-a and m-h are told apart below.
  TempApp::write(t.root / ".ombrel" / "machine.json", R"j({"machine": "m-a", "name": "A"})j");
  server::ServerFile held;
  held.api = "http://127.0.0.1:9999/rest";
  t.hold(kHeld, held);
  TempApp::write(t.root / "home-0" / "machine.json", R"j({"machine": "m-h", "name": "H"})j");
  t.app->prefs().edit([&](prefs::Prefs& p) {
    // The account lists only the held server, so ombrelAccount is true in the last row alone.
    p.account = account::Account{"me@example.com", {{"H", kHeld}}};
  });
  const std::string a = R"j({"id":"m-a","name":"A"})j", h = R"j({"id":"m-h","name":"H"})j";
  const std::string chosen = "\"" + kChosen + "\"", other = "\"" + kHeld + "\"";
  struct Row {
    Caller caller;
    std::string json;
  };
  // The terminal facts need both the main window and the chosen server: they are false for
  // "update" and "page-2", and also for the held server's page in "main".
  const Row rows[] = {
      {{"main", "main", "app://localhost/index.html"},
       facts("main", a, helper_json("stopped"), chosen, false, true, "\"https://db.a.example\"")},
      {{"update", "update", "app://localhost/update.html"},
       facts("update", a, helper_json("stopped"), chosen, false, false, "\"https://db.a.example\"")},
      {{"main", "main", kChosen + "/x"},
       facts("main", a, helper_json("stopped"), chosen, false, true, "\"https://db.a.example\"")},
      {{"page-2", "page-2", kChosen + "/x"},
       facts("page-2", a, helper_json("stopped"), chosen, false, false, "\"https://db.a.example\"")},
      {{"main", "main", kHeld + "/x"},
       facts("main", h, helper_json("service"), other, true, false, "\"http://127.0.0.1:9999/rest\"")},
  };
  for (const auto& r : rows) {
    auto info = app_info(r.caller, *t.app);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->dump(), r.json) << r.caller.window << " " << r.caller.url;
  }
  // The address is one of the app's own and the window is "main", but the web view is "card-term",
  // so the caller is not taken for the main screen.
  EXPECT_EQ(app_info(Caller{"main", "card-term", "app://localhost/term.html"}, *t.app).error(),
            kOnlyScreens);
}

}  // namespace
}  // namespace bridge
