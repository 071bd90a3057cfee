// The chosen server's helper, run by a real keeper from the fake helper
// program: its states become problems, log lines, the takeover screen and
// the app mark.
#include "app_shell/chosen_helper.h"
#include "app_shell/reach.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app_fixture.h"
#include "dictate/slot.h"
#include "update/status.h"

namespace {

using app_test::AppFixture;
using namespace std::chrono_literals;

class ChosenHelper : public AppFixture {
 protected:
  void edit_facts(app::Facts& facts) override {
    const std::string fakes = std::getenv("OMBREL_FAKES");
    facts.programs = fakes + "/ombrel";
    facts.restart_args = {"/bin/true"};
    // The background service is not loaded here.
    ::setenv("PATH", (fakes + "/systemctl:" + std::getenv("PATH")).c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_STATUS", "3", 1);
  }
  void SetUp() override {
    AppFixture::SetUp();
    // The last helper state seen lives for the process: with no keeper it
    // reads "stopped" now, whatever ran before.
    app::helper_event(app_, {{"event", "keeper"}});
  }
  void TearDown() override {
    ::unsetenv("OMBREL_FAKE_SCENARIO");
    AppFixture::TearDown();
  }
  void scenario(const nlohmann::json& value) {
    const auto path = root_ / "scenario.json";
    std::ofstream(path) << value.dump();
    ::setenv("OMBREL_FAKE_SCENARIO", path.c_str(), 1);
  }
  std::size_t problems(const std::string& what) {
    std::size_t n = 0;
    for (const auto& p : waiting_) n += p.value("what", "") == what;
    return n;
  }
  // Takes the waiting problems into `waiting_`, as a page would.
  void take() {
    for (auto& p : app_->take_waiting()) waiting_.push_back(std::move(p));
  }
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  // Waits while the test's clock moves on in steps shorter than the
  // keeper's pause, so that a run the keeper starts again (a start the
  // system refused, say) does start.
  bool keeper_until(const std::function<bool()>& done) {
    return pump_until([&] {
      if (done()) return true;
      clock_.advance(100ms);
      return false;
    });
  }
  bool keeper_logged(const std::string& part) {
    return keeper_until([&] { return log().contains(part); });
  }
  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<nlohmann::json> waiting_;
};

TEST_F(ChosenHelper, RunningWritesTheAppMarkAndLeavesTheTakeoverScreen) {
  scenario({{"hello", {{"event", "hello"}, {"state", "running"}, {"talk", 1}}}});
  app_->set_screen(app::screen::Takeover{"terminal", "macos", std::nullopt});
  app::start_keeper(app_);
  ASSERT_TRUE(keeper_logged("helper: running"));
  EXPECT_TRUE(logged("takeover: the app's helper runs now"));
  EXPECT_TRUE(shows<app::screen::SignIn>());  // no server chosen
  EXPECT_TRUE(std::filesystem::exists(facts_.home / "app.json"));
}

TEST_F(ChosenHelper, BusyShowsTheTakeoverScreenUnlessTheOtherHelperIsKept) {
  scenario({{"hello", {{"event", "hello"}, {"state", "busy"}, {"busyPid", 4242}, {"talk", 1}}}});
  app::start_keeper(app_);
  ASSERT_TRUE(
      keeper_until([&] { return std::holds_alternative<app::screen::Takeover>(app_->screen()); }));
  EXPECT_EQ(std::get<app::screen::Takeover>(app_->screen()).kind, "terminal");
  EXPECT_TRUE(
      logged("takeover: another helper already runs here (terminal, pid 4242): showing dialog C"));
  app::stop_keeper(app_);

  app_->prefs().edit([](prefs::Prefs& p) { p.keep_service = true; });
  app_->set_screen(app::screen::Loading{});
  app::start_keeper(app_);
  ASSERT_TRUE(keeper_until([&] { return app_->helper_state().state == "busy"; }));
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(std::holds_alternative<app::screen::Loading>(app_->screen()));
}

TEST_F(ChosenHelper, OneProblemPerEntryIntoFailed) {
  // Each run reports two failures, then ends ("starting" again); the keeper
  // starts it again after its pause on the test's clock.
  const auto failed = [](const char* detail) {
    return nlohmann::json{{"event", "state"}, {"state", "failed"}, {"detail", detail}}.dump();
  };
  scenario({{"hello", false}, {"say", {failed("no disk"), failed("still no disk")}}, {"exit", 1}});
  app::start_keeper(app_);
  struct Step {
    int runs;
    std::size_t problems;
  } steps[] = {{1, 1}, {2, 2}};
  for (const auto& step : steps) {
    // The clock moves in steps shorter than the keeper's pause, and only
    // until the run has ended: by then its announcements have been handled.
    ASSERT_TRUE(
        keeper_until([&] { return count(log(), "keeper: the helper ended") >= step.runs; }));
    take();
    EXPECT_EQ(problems("The app's helper failed"), step.problems) << step.runs;
    EXPECT_EQ(count(log(), "helper: failed (no disk)"), step.runs);
  }
  EXPECT_EQ(count(log(), "helper: failed (still no disk)"), 0);
  EXPECT_TRUE(logged("helper: starting"));
}

TEST_F(ChosenHelper, TheHelpersWordsAreEscapedInTheLog) {
  scenario({{"hello", false},
            {"say",
             {nlohmann::json{{"event", "state"},
                             {"state", "failed"},
                             {"detail", "no disk\n2026-01-01T00:00:00Z forged\x1b[2J"}}
                  .dump()}},
            {"exit", 1}});
  app::start_keeper(app_);
  ASSERT_TRUE(keeper_logged("helper: failed (no disk\\n2026-01-01T00:00:00Z forged\\x1b[2J)"))
      << log();
  EXPECT_FALSE(log().contains("\n2026-01-01T00:00:00Z forged")) << log();
}

TEST_F(ChosenHelper, TryAgainOnTheTakeoverScreenAsksTheHelperToRetry) {
  const auto record = root_ / "record";
  scenario({{"hello", {{"event", "hello"}, {"state", "busy"}, {"talk", 1}}},
            {"record", record.string()}});
  app::start_keeper(app_);
  ASSERT_TRUE(
      keeper_until([&] { return std::holds_alternative<app::screen::Takeover>(app_->screen()); }));
  EXPECT_TRUE(app_shell::try_again(app_));
  EXPECT_TRUE(pump_until([&] { return count(slurp(record), R"(\"cmd\":\"retry\")") == 1; }));
  EXPECT_TRUE(std::holds_alternative<app::screen::Takeover>(app_->screen()));
}

TEST_F(ChosenHelper, NoKeeperStartsWhileTheAppsOwnUpdateIsPutIn) {
  const auto installing = [](std::optional<std::string> version) {
    std::lock_guard lock(update::STATUS().lock);
    update::STATUS().status.restarting = std::move(version);
  };
  installing("0.2.0");
  app::start_keeper(app_);
  installing(std::nullopt);
  EXPECT_FALSE(app_->keeper.get());
  app::start_keeper(app_);
  EXPECT_TRUE(app_->keeper.get());
}

TEST_F(ChosenHelper, TwoStartsAtOnceMakeOneKeeper) {
  scenario({{"hello", {{"event", "hello"}, {"state", "running"}, {"talk", 1}}}});
  std::thread other([&] { app::start_keeper(app_); });
  app::start_keeper(app_);
  other.join();
  ASSERT_TRUE(keeper_logged("helper: running")) << log();
  const auto log_text = log();
  EXPECT_EQ(log_text.find("helper: running"), log_text.rfind("helper: running"));
}

// Dictation ends for good before the app restarts on another server.
bool dictation_closed(app::App& app) {
  auto slot = dictate::slot(app);
  std::lock_guard lock(slot->inner_mu);
  return slot->inner.closing;
}

TEST_F(ChosenHelper, ChoosingTheSameServerReachesItAndAnotherSavesThePathAndRestarts) {
  app_->prefs().edit([](prefs::Prefs& p) { p.open_at = "/old"; });
  app_shell::choose_server(app_, "http://127.0.0.1:9", "/x");
  EXPECT_EQ(app_->origin(), "http://127.0.0.1:9");
  EXPECT_FALSE(app_->prefs().load().open_at);
  EXPECT_FALSE(log().contains("restarting"));

  app_shell::choose_server(app_, "http://127.0.0.1:10", "/y");
  EXPECT_TRUE(logged("server changed to http://127.0.0.1:10: restarting"));
  EXPECT_TRUE(logged("restart: the app starts again as process"));
  EXPECT_TRUE(dictation_closed(*app_));
  auto prefs = app_->prefs().load();
  EXPECT_EQ(prefs.server, "http://127.0.0.1:10");
  EXPECT_EQ(prefs.open_at, "/y");
}

TEST_F(ChosenHelper, OpenAnnouncementsPassThePathCheck) {
  app_->set_origin("http://127.0.0.1:9");
  app::helper_event(app_, {{"event", "open"}, {"path", "//elsewhere.example/x"}});
  EXPECT_FALSE(app_->open_later.get());
  app::helper_event(app_, {{"event", "open"}, {"path", "/inside"}});
  EXPECT_EQ(app_->open_later.get(), "/inside");
}

}  // namespace
