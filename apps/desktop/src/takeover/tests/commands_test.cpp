// The takeover screen's answers and the watch, with the chosen server's
// helper run by a real keeper from the fake helper, which reports "busy",
// and the fake systemctl as the service manager.
#include "takeover/commands.h"
#include "app_shell/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/chosen_helper.h"
#include "base/clock.h"
#include "front/front.h"
#include "login_service/service.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls for about 20 seconds at most (4000 waits of 5 ms). The condition is evaluated once more
// for the result, so it must be repeatable.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

// A caller that passes the check for the app's own screens.
const desktop_main::Caller kScreens{"main", "main", "app://localhost/index.html"};

// Gives each test a real App over a temporary folder. The fake helper and the fake systemctl write
// what they are asked into "runs" and "systemctl" there, and the tests read those files back. The
// environment variables, the login_service settings and the watch period belong to the whole
// process, so TearDown has to put them back for the next test.
class Takeover : public ::testing::Test {
 protected:
  void SetUp() override {
    app_shell::install();
    front::FALLBACK = false;
    char tmpl[] = "/tmp/takeover-app-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / ".ombrel");
    fs::create_directories(root_ / "units");
    const std::string fakes = std::getenv("OMBREL_FAKES");
    login_service::set_program(fakes + "/systemctl/systemctl");
    login_service::set_unit_folder(root_ / "units");
    ::setenv("FAKE_SYSTEMCTL_RECORD", (root_ / "systemctl").c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_ACTIVE", (root_ / "active").c_str(), 1);
    // The helper's first event says "busy", which is the state the takeover and the watch act on.
    std::ofstream(root_ / "scenario.json")
        << nlohmann::json{{"record", (root_ / "runs").string()},
                          {"hello", {{"event", "hello"}, {"state", "busy"}, {"busyPid", 77}}}}
               .dump();
    ::setenv("OMBREL_FAKE_SCENARIO", (root_ / "scenario.json").c_str(), 1);
    app::Facts facts;
    facts.home = root_ / ".ombrel";
    facts.data_dir = root_ / "data";
    facts.log_file = root_ / "app.log";
    facts.version = "1.4.0";
    facts.build = "1.4.0 (2026-12-01, abcdef1)";
    facts.programs = fs::path(fakes) / "ombrel";
    // Time on this clock moves only when a test advances it, so a 20 second period passes without
    // waiting.
    facts.clock = &clock_;
    app_ = std::make_shared<app::App>(std::move(facts), std::vector<nlohmann::json>{});
  }
  void TearDown() override {
    // Set first, so that a watch thread started by the test ends at its next look.
    app_->quitting = true;
    app::stop_keeper(app_);
    app_.reset();
    for (const char* name :
         {"FAKE_SYSTEMCTL_RECORD", "FAKE_SYSTEMCTL_ACTIVE", "OMBREL_FAKE_SCENARIO"})
      ::unsetenv(name);
    login_service::set_program("systemctl");
    login_service::set_unit_folder(std::nullopt);
    takeover::watch_period() = 20s;
    // A keeper's last log line may still be on its way: what is left stays.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The chosen server's own helper, up and "busy", behind the takeover screen.
  void busy_helper(const std::string& kind) {
    app_->set_screen(app::screen::Takeover{kind, "macos", std::nullopt});
    app::start_keeper(app_);
    ASSERT_TRUE(eventually([&] { return app_->helper_state().state == "busy"; }));
  }
  // Counts the retry commands the fake helper received. Each record may hold the received command
  // as JSON text in "line": a record whose line is {"cmd":"retry"} adds 1, another command adds 0.
  // Without a record file the count is 0.
  int retries() const {
    int n = 0;
    std::ifstream in(root_ / "runs");
    for (std::string line; std::getline(in, line);) {
      // Parsing without exceptions turns an incomplete record into a discarded value, for which
      // contains is false.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.contains("line"))
        n += nlohmann::json::parse(j["line"].get<std::string>()).value("cmd", "") == "retry";
    }
    return n;
  }
  // A file that does not exist reads as empty text, so a search in it finds nothing.
  std::string text(const fs::path& path) const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  // Declared before app_, which is given its address, so it is destroyed after app_.
  base::ManualClock clock_;
  std::shared_ptr<app::App> app_;
};

// The preference starts as true, so the false read at the end can only come from accepting. The
// unit file is there to be removed, and the "active" file makes the fake report a running service.
TEST_F(Takeover, AcceptingTheServiceStopsAndRemovesItThenTheHelperTriesAgain) {
  std::ofstream(root_ / "active") << "";
  std::ofstream(root_ / "units" / "com.ombrel.helper.service") << "[Service]\n";
  app_->prefs().edit([](prefs::Prefs& p) { p.keep_service = true; });
  busy_helper("service");
  auto answer = takeover::takeover_accept(kScreens, *app_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_NE(text(root_ / "systemctl").find("--user stop com.ombrel.helper.service"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "units" / "com.ombrel.helper.service"));
  EXPECT_FALSE(app_->prefs().load().keep_service);
  EXPECT_EQ(retries(), 1);
  const auto log = text(root_ / "app.log");
  EXPECT_NE(log.find("takeover: the person chose to take over (service)"), std::string::npos);
  EXPECT_NE(log.find("takeover: the background service com.ombrel.helper was stopped and removed"),
            std::string::npos);
  EXPECT_NE(log.find("takeover: starting the app's helper"), std::string::npos);
}

// The unit file exists here too, to show that the kind on the screen decides about the removal,
// not the presence of a unit.
TEST_F(Takeover, AcceptingAnotherTerminalsHelperRemovesNothing) {
  std::ofstream(root_ / "units" / "com.ombrel.helper.service") << "[Service]\n";
  busy_helper("terminal");
  auto answer = takeover::takeover_accept(kScreens, *app_);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(text(root_ / "systemctl").find("stop"), std::string::npos);
  EXPECT_TRUE(fs::exists(root_ / "units" / "com.ombrel.helper.service"));
  EXPECT_EQ(retries(), 1);
}

// Follows one failure to each place it must reach: the command's answer, the error on the screen
// and the problem waiting to be shown.
TEST_F(Takeover, AServiceThatWillNotStopStaysOnTheScreenAsAProblem) {
  ::unsetenv("FAKE_SYSTEMCTL_ACTIVE");  // loaded, and still loaded after the stop
  ::setenv("FAKE_SYSTEMCTL_STATUS_STOP", "1", 1);
  busy_helper("service");
  auto answer = takeover::takeover_accept(kScreens, *app_);
  ::unsetenv("FAKE_SYSTEMCTL_STATUS_STOP");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "systemd would not stop com.ombrel.helper: ");
  const auto screen = std::get<app::screen::Takeover>(app_->screen());
  EXPECT_EQ(screen.error, answer.error());
  auto waiting = app_->take_waiting();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].value("what", ""), takeover::kNotTakenOver);
  // The failed removal returns before the retry, although a busy keeper was there to take it.
  EXPECT_EQ(retries(), 0);
}

// The first call fails on its caller. The second has the right caller but no takeover screen, so
// it succeeds with null and does nothing.
TEST_F(Takeover, OnlyTheTakeoverScreenFromTheAppsScreensIsAnswered) {
  EXPECT_FALSE(takeover::takeover_accept({"page-1", "page-1", "https://x.example/"}, *app_));
  auto answer = takeover::takeover_accept(kScreens, *app_);  // the loading screen
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  // The fake creates this file when it is run, so its absence shows that systemctl was not asked.
  EXPECT_FALSE(fs::exists(root_ / "systemctl"));
}

// The service check runs on a detached thread, so its trace in the record is polled for, while the
// preference and the screen are settled when the command returns.
TEST_F(Takeover, KeepingTheOtherHelperSetsThePreference) {
  app_->set_screen(app::screen::Takeover{"terminal", "macos", std::nullopt});
  ASSERT_TRUE(takeover::takeover_keep(kScreens, *app_));
  EXPECT_TRUE(app_->prefs().load().keep_service);
  EXPECT_TRUE(std::holds_alternative<app::screen::SignIn>(app_->screen()));
  // The single check asks whether the service runs.
  EXPECT_TRUE(eventually([&] { return text(root_ / "systemctl").find("status") != std::string::npos; }));
}

// One case for watch_once: the preference, whether the service runs, and the number of retries
// expected. The name becomes the last part of the test's name.
struct Look {
  const char* name;
  bool keep_service, service_runs;
  int retries;
};

class WatchLook : public Takeover, public ::testing::WithParamInterface<Look> {};

// The helper is busy in every case, so only the preference and the service decide. A retry needs
// the first true and the second false.
TEST_P(WatchLook, RetriesOnlyAKeptHelperThatIsNotTheService) {
  const auto& c = GetParam();
  busy_helper("terminal");
  app_->prefs().edit([&](prefs::Prefs& p) { p.keep_service = c.keep_service; });
  if (c.service_runs) std::ofstream(root_ / "active") << "";
  takeover::watch_once(app_);
  EXPECT_EQ(retries(), c.retries);
}

INSTANTIATE_TEST_SUITE_P(Takeover, WatchLook,
                         ::testing::Values(Look{"KeptAndGone", true, false, 1},
                                           Look{"NotKept", false, false, 0},
                                           Look{"ServiceRuns", true, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The watch measures from the moment start_watch is called: 19 seconds are too few, one more makes
// 20 and brings the first retry, and the second needs another full 20.
TEST_F(Takeover, TheWatchSendsRetryEveryPeriod) {
  busy_helper("terminal");
  app_->prefs().edit([](prefs::Prefs& p) { p.keep_service = true; });
  takeover::start_watch(app_);
  clock_.advance(19s);
  // Real time for about three of the thread's 100 ms sleeps, so it has looked at the clock before
  // the zero is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(retries(), 0);
  clock_.advance(1s);
  ASSERT_TRUE(eventually([&] { return retries() == 1; }));
  clock_.advance(20s);
  ASSERT_TRUE(eventually([&] { return retries() == 2; }));
}

// Everything but the state would allow a retry: the helper is kept and no service is active.
TEST_F(Takeover, TheWatchLeavesARunningHelperAlone) {
  // Replaces the scenario before the helper starts; without the "busy" hello the fake comes up as
  // running.
  std::ofstream(root_ / "scenario.json")
      << nlohmann::json{{"record", (root_ / "runs").string()}}.dump();
  app::start_keeper(app_);
  ASSERT_TRUE(eventually([&] { return app_->helper_state().state == "running"; }));
  app_->prefs().edit([](prefs::Prefs& p) { p.keep_service = true; });
  takeover::watch_once(app_);
  EXPECT_EQ(retries(), 0);
}

}  // namespace
