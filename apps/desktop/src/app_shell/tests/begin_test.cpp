// The start-up decision on the app's own folders: which server the app is
// for, what it leaves in the Ombrel home, and what the main window shows
// first, with the fake helper as the app's helper and a stand-in server.
#include "app_shell/begin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/chosen_helper.h"
#include "app/marks.h"
#include "app_fixture.h"
#include "applog/applog.h"
#include "fakes/server/server.h"

namespace {

using app_test::AppFixture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text, so a missing file shows up as a failed
// comparison in the test.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a local HTTP server with an app file and three pages, and the fake helper and
// systemctl in place of real ones. A test writes prefs.json and the helper's files first, calls
// begin, and then reads the log, the saved prefs and the windows.
class Begin : public AppFixture {
 protected:
  void edit_facts(app::Facts& facts) override {
    const std::string fakes = std::getenv("OMBREL_FAKES");
    // The fakes' folder goes in front of PATH below, so the fake systemctl is found before a real
    // one.
    facts.programs = fakes + "/ombrel";
    ::setenv("PATH", (fakes + "/systemctl:" + std::getenv("PATH")).c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_STATUS", "3", 1);  // no background service
    facts.hidden = hidden_;
  }
  void SetUp() override {
    server_.serve("/ombrel-app.json",
                  R"({"ombrel":1,"name":"Nas","web":"/","api":"/api","anonKey":"k","app":{}})", 200,
                  "application/json");
    // Three separate pages, so that the hit counts and the window's address tell which path was
    // opened.
    for (const char* path : {"/", "/old", "/new"})
      server_.serve(path, "<!doctype html><title>Nas</title>", 200, "text/html");
    AppFixture::SetUp();
  }
  void TearDown() override {
    // Quitting first, so that nothing starts a keeper after this one stops.
    if (app_) app_->quitting = true;
    // The checks on app_ cover a set-up that ended before the app was made.
    if (app_) app::stop_keeper(app_);
    AppFixture::TearDown();
  }
  // Rewritten at every start: compact, keys in byte order.
  void expect_installed_file() {
    // The build and program are taken from this run. The whole text is compared, final newline
    // included, so a change in key order or spacing fails.
    const auto program = app::running_program();
    ASSERT_TRUE(program);
    EXPECT_EQ(slurp(facts_.home / "app-installed.json"),
              R"({"app":"Ombrel","build":")" + facts_.build + R"(","program":")" + *program +
                  R"(","scheme":"ombrel","version":"0.1.28"})"
                  "\n");
  }
  // Writes the file directly, past the app's own prefs code, so a test can plant values the app
  // would not save itself. Call it before begin.
  void write_prefs(const nlohmann::json& prefs) {
    fs::create_directories(facts_.data_dir);
    std::ofstream(facts_.data_dir / "prefs.json") << prefs.dump();
  }
  // Parsing with exceptions off gives a discarded value for a missing or broken file instead of a
  // parse error.
  nlohmann::json saved_prefs() {
    return nlohmann::json::parse(slurp(facts_.data_dir / "prefs.json"), nullptr, false);
  }
  // A missing window and a failed query both count as not visible, so a test for a hidden window
  // must also check that the window exists.
  bool visible(const std::string& label) {
    auto window = handle_->window(label);
    return window && window->is_visible().value_or(false);
  }

  bool hidden_ = false;
  fakes::Server server_{fakes::Server::Scheme::Http};
};

// One row of the table: which of the two places names the server before the start, and the log
// text that proves which one was used.
struct Choice {
  const char* name;
  bool in_prefs, in_helper_folder;
  const char* says;
};

class ServerChoice : public Begin, public ::testing::WithParamInterface<Choice> {};

TEST_P(ServerChoice, TakesPrefsThenTheHelpersFolderElseAsksWhere) {
  const Choice& c = GetParam();
  const std::string origin = server_.origin();
  // The meters window is marked open in every row, so in the row without a server only the missing
  // server can keep it shut.
  nlohmann::json prefs = {{"meters", {{"open", true}}}};
  if (c.in_prefs) prefs["server"] = origin;
  write_prefs(prefs);
  fs::create_directories(facts_.home);
  if (c.in_helper_folder)
    std::ofstream(facts_.home / "config.json") << nlohmann::json{{"webUrl", origin + "/web"}};

  app_shell::begin(app_, std::nullopt);

  ASSERT_TRUE(logged(c.says));
  EXPECT_TRUE(logged("start: main window made\n"));
  EXPECT_TRUE(logged("start: starting the app's helper"));
  expect_installed_file();
  // Holds for both rows that have a server. Both places give the same origin there, so only the
  // log text checked above shows that prefs win over the helper's folder.
  if (c.in_helper_folder) {
    EXPECT_EQ(saved_prefs().value("server", ""), origin);
    EXPECT_EQ(app_->origin(), origin);
    // The page loads after begin has returned, so the loop is pumped until the address arrives.
    EXPECT_TRUE(pump_until([&] { return main_url() == origin + "/"; })) << main_url();
    EXPECT_TRUE(pump_until([&] { return handle_->window("meters").has_value(); }));
  } else {
    // Passes for a missing key as well as for a stored null, since [] on a json object gives null
    // for a key it lacks.
    EXPECT_TRUE(saved_prefs()["server"].is_null());
    EXPECT_TRUE(shows<app::screen::SignIn>());
    // No server: none is granted, and the meters window stays shut.
    EXPECT_FALSE(app_->origin());
    EXPECT_FALSE(handle_->window("meters"));
  }
  EXPECT_TRUE(pump_until([&] { return visible("main"); }));
}

// The row's name becomes the end of the test's name, where gtest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Begin, ServerChoice,
    ::testing::Values(Choice{"Prefs", true, true, "(the app's setting)"},
                      Choice{"HelperFolder", false, true, "(from the helper's folder)"},
                      Choice{"Nothing", false, false,
                             "start: no server chosen yet: asking where Ombrel is"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Begin, TheChosenServerIsEscapedInTheLog) {
  // The value holds a real line break. Written raw, the rest would start a new log line that looks
  // like an entry of its own; escaped, it stays within one line.
  write_prefs({{"server", "https://a.example\n2026-01-01T00:00:00Z forged"}});
  app_shell::choose_first_server(*app_);
  EXPECT_TRUE(
      logged("start: server https://a.example\\n2026-01-01T00:00:00Z forged (the app's "
             "setting)"))
      << log();
  EXPECT_FALSE(log().contains("\n2026-01-01T00:00:00Z forged")) << log();
}

// The helper's command line removed the chosen server: the start takes the
// removal in before choosing, so the next listed server is the one shown,
// and the note is gone.
TEST_F(Begin, ARemovalByTheHelpersCommandLineMovesToTheNextServer) {
  const std::string removed = "http://127.0.0.1:9";
  const std::string origin = server_.origin();
  write_prefs({{"server", removed}, {"others", {{{"origin", origin}, {"name", "Nas"}}}}});
  fs::create_directories(facts_.home);
  // The note's address ends in a slash and the one in prefs does not; the two must still count as
  // the same server.
  std::ofstream(facts_.home / "removed-first.json") << R"({"web": "http://127.0.0.1:9/"})";

  app_shell::begin(app_, std::nullopt);

  ASSERT_TRUE(logged("ombrels: `ombrel ombrels remove` took " + removed +
                     " off this computer: " + origin + " is the app's first Ombrel from now on\n"));
  EXPECT_TRUE(logged("start: server " + origin + " (the app's setting)"));
  EXPECT_FALSE(fs::exists(facts_.home / "removed-first.json"));
  auto prefs = saved_prefs();
  // The only entry of others moves up to be the first server, which leaves that list empty.
  EXPECT_EQ(prefs.value("server", ""), origin);
  EXPECT_EQ(prefs["others"], nlohmann::json::array());
  EXPECT_EQ(prefs["firstBeside"], true);
  EXPECT_EQ(app_->origin(), origin);
  expect_installed_file();
  EXPECT_TRUE(pump_until([&] { return main_url() == origin + "/"; })) << main_url();
}

class PathLeftOpen : public Begin, public ::testing::WithParamInterface<bool> {};

// A path left for the next start is opened once, unless a link came with
// the start; it is cleared either way.
TEST_P(PathLeftOpen, IsOpenedOnceUnlessALinkCameWithTheStart) {
  const bool with_link = GetParam();
  const std::string origin = server_.origin();
  // /old is left in both runs; with a link, /new must win and /old must still be cleared.
  write_prefs({{"server", origin}, {"openAt", "/old"}});
  std::optional<std::string> link;
  if (with_link) link = "ombrel://open?server=" + origin + "&path=/new";

  app_shell::begin(app_, link);

  EXPECT_TRUE(saved_prefs()["openAt"].is_null());
  const std::string shown = with_link ? "/new" : "/old";
  const std::string passed_over = with_link ? "/old" : "/new";
  EXPECT_TRUE(pump_until([&] { return server_.hits(shown) == 1; }));
  EXPECT_TRUE(pump_until([&] { return main_url() == origin + shown; })) << main_url();
  // Checked after the right page has come up: before that, zero hits would prove nothing.
  EXPECT_EQ(server_.hits(passed_over), 0);
}

INSTANTIATE_TEST_SUITE_P(Begin, PathLeftOpen, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithALink" : "Alone"; });

class BadPathLeftOpen : public Begin, public ::testing::WithParamInterface<const char*> {};

// A path left in prefs.json that would leave the server, or is no path of
// it, is refused and logged, the path is cleared, and the server shows at /.
TEST_P(BadPathLeftOpen, ShowsTheServerAtItsStartAndIsLoggedAsRefused) {
  const std::string origin = server_.origin();
  const std::string open_at = GetParam();
  write_prefs({{"server", origin}, {"openAt", open_at}});

  app_shell::begin(app_, std::nullopt);

  // The expected text runs the path through the same escaping as the log, so the row with a line
  // break matches too.
  EXPECT_TRUE(logged("windows: main: refused to show " + applog::outside(open_at) + " on " +
                     origin + ": not a path inside that server; showing it at /\n"))
      << log();
  EXPECT_TRUE(saved_prefs()["openAt"].is_null());
  EXPECT_TRUE(pump_until([&] { return main_url() == origin + "/"; })) << main_url();
  EXPECT_TRUE(std::holds_alternative<app::screen::Server>(app_->screen()));
  // Only the row with a line break can fail here; it would if the path reached the log raw.
  EXPECT_EQ(log().find("\nforged"), std::string::npos) << log();
}

// The rows cover other hosts with and without a scheme, a backslash that browsers read as a slash,
// climbing paths, schemes other than the web's, and a line break inside a path.
INSTANTIATE_TEST_SUITE_P(Begin, BadPathLeftOpen,
                         ::testing::Values("https://evil.example/x", "//evil.example/x",
                                           "/\\evil.example/x", "../x", "..", "x/../../y",
                                           "javascript:alert(1)", "file:///etc/passwd",
                                           "ftp://evil.example/", "/a\nforged"));

class BeginHidden : public Begin {
 protected:
  void SetUp() override {
    // Must come before Begin::SetUp, during which edit_facts copies the flag into the facts.
    hidden_ = true;
    Begin::SetUp();
  }
};

TEST_F(BeginHidden, MakesTheMainWindowWithoutShowingIt) {
  app_shell::begin(app_, std::nullopt);
  ASSERT_TRUE(logged("start: main window made (hidden: started at log-in)"));
  // Shows that the window exists, so the next check means hidden and not absent.
  EXPECT_TRUE(handle_->window("main"));
  EXPECT_FALSE(visible("main"));
}

}  // namespace
