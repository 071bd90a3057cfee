// The chosen server's helper, run by a real keeper from the fake helper
// program: its states become problems, log lines, the takeover screen and
// the app mark.
#include "app/chosen_helper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app_fixture.h"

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
  void TearDown() override {
    // Quitting first, so that nothing starts a keeper after this one stops.
    if (app_) app_->quitting = true;
    if (app_) app::stop_keeper(app_);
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
  std::vector<nlohmann::json> waiting_;
};

TEST_F(ChosenHelper, RunningWritesTheAppMarkAndLeavesTheTakeoverScreen) {
  scenario({{"hello", {{"event", "hello"}, {"state", "running"}, {"talk", 1}}}});
  app_->set_screen(app::screen::Takeover{"terminal", "macos", std::nullopt});
  app::start_keeper(app_);
  ASSERT_TRUE(logged("helper: running"));
  EXPECT_TRUE(logged("takeover: the app's helper runs now"));
  EXPECT_TRUE(shows<app::screen::SignIn>());  // no server chosen
  EXPECT_TRUE(std::filesystem::exists(facts_.home / "app.json"));
}

TEST_F(ChosenHelper, BusyShowsTheTakeoverScreenUnlessTheOtherHelperIsKept) {
  scenario({{"hello", {{"event", "hello"}, {"state", "busy"}, {"busyPid", 4242}, {"talk", 1}}}});
  app::start_keeper(app_);
  ASSERT_TRUE(shows<app::screen::Takeover>());
  EXPECT_EQ(std::get<app::screen::Takeover>(app_->screen()).kind, "terminal");
  EXPECT_TRUE(logged(
      "takeover: another helper already runs here (terminal, pid 4242): showing dialog C"));
  app::stop_keeper(app_);

  app_->prefs().edit([](prefs::Prefs& p) { p.keep_service = true; });
  app_->set_screen(app::screen::Loading{});
  app::start_keeper(app_);
  ASSERT_TRUE(pump_until([&] { return app_->helper_state().state == "busy"; }));
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(std::holds_alternative<app::screen::Loading>(app_->screen()));
}

TEST_F(ChosenHelper, OneProblemPerEntryIntoFailed) {
  // Each run reports "failed" twice, then ends; the keeper starts it again
  // after its pause, so the states go failed, failed, starting, failed.
  const nlohmann::json failed = {{"event", "state"}, {"state", "failed"}, {"detail", "no disk"}};
  scenario({{"say", {failed.dump(), failed.dump()}}, {"exit", 1}});
  app::start_keeper(app_);
  ASSERT_TRUE(logged("helper: failed (no disk)"));
  take();
  EXPECT_EQ(problems("The app's helper failed"), 1u);
  // The test's clock moves the keeper through the helper's end and its pause.
  ASSERT_TRUE(pump_until([&] {
    clock_.advance(1s);
    take();
    return problems("The app's helper failed") == 2;
  }));
  EXPECT_TRUE(logged("helper: starting"));
}

TEST_F(ChosenHelper, TwoStartsAtOnceMakeOneKeeper) {
  scenario({{"hello", {{"event", "hello"}, {"state", "running"}, {"talk", 1}}}});
  std::thread other([&] { app::start_keeper(app_); });
  app::start_keeper(app_);
  other.join();
  ASSERT_TRUE(logged("helper: running"));
  const auto log_text = log();
  EXPECT_EQ(log_text.find("helper: running"), log_text.rfind("helper: running"));
}

TEST_F(ChosenHelper, ChoosingTheSameServerReachesItAndAnotherSavesThePathAndRestarts) {
  app_->prefs().edit([](prefs::Prefs& p) { p.open_at = "/old"; });
  app::choose_server(app_, "http://127.0.0.1:9", "/x");
  EXPECT_EQ(app_->origin(), "http://127.0.0.1:9");
  EXPECT_FALSE(app_->prefs().load().open_at);
  EXPECT_FALSE(log().contains("restarting"));

  app::choose_server(app_, "http://127.0.0.1:10", "/y");
  EXPECT_TRUE(logged("server changed to http://127.0.0.1:10: restarting"));
  EXPECT_TRUE(logged("restart: the app starts again as process"));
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
