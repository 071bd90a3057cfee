// The page watchdog on a clock moved by hand: the load and silence problems,
// each raised once; a sleep of the computer; state lines at most every
// 300 s; a killed content process recorded and its page loaded again.
#include <gtk/gtk.h>

#include "base/clock.h"
#include "fixture.h"
#include "framework/native.h"
#include "watch/watch.h"
#include "windows/builder.h"

namespace windows_test {
namespace {

using std::chrono::seconds;

// One clock for the suite: the watchdog thread of a failed test may still
// sleep on it after the test.
base::ManualClock shared_clock{base::Clock::Wall{}};

// Most tests call `watch::tick` themselves with instants from `at`, so no thread runs and the
// clock need not move. A test that calls `watch::start` must set `started_`, so that `TearDown`
// can end the thread.
class Watch : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // Set before a test arms or starts anything, since the watchdog takes its instants from this
    // pointer.
    app_->watch.clock = &clock_;
  }
  // A watchdog thread still running ends at its next wake.
  void TearDown() override {
    // Set before the clock moves: the thread reads the flag right after its sleep and returns
    // without another tick.
    app_->quitting = true;
    if (started_) {
      // The thread must be asleep before the clock moves. If it began its sleep after the advance,
      // its deadline would lie one tick further on and nothing would wake it.
      pump_until([&] { return !clock_.waiting().empty(); }, 10s);
      clock_.advance(watch::kTick);
      pump_until([&] { return clock_.waiting().empty(); }, 10s);
    }
    AppTest::TearDown();
  }
  // A plain window with the app's screens and no hooks of the builder.
  void window(const std::string& label, bool visible = true) {
    ASSERT_TRUE(handle_->create_window(
        {.label = label, .title = label, .size = {400, 300}, .visible = visible},
        {.label = label, .url = framework::App::page_url("index.html")}));
  }
  std::size_t count(const std::string& text) const {
    auto all = log();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  watch::Instant at(int s) const { return start_ + seconds(s); }

  base::ManualClock& clock_ = shared_clock;
  bool started_ = false;  // the watchdog's thread runs
  // The suite's clock keeps the advances of earlier tests, so seconds are counted from its reading
  // when this test's fixture is made.
  watch::Instant start_ = clock_.monotonic();
};

constexpr const char* kNotLoaded = "A window's page did not finish loading";
constexpr const char* kSilent = "A window's page stopped answering";

TEST_F(Watch, RaisesAnUnfinishedLoadOnceAndNotOneThatFinished) {
  window("w1");
  window("w2");
  watch::arm(app_, "w1", watch::kMade);
  watch::arm(app_, "w2", watch::kMade);
  // `page_loaded` reads the clock itself, so w1 is heard at 40 s, while both loads were armed at 0
  // s.
  clock_.advance(seconds(40));
  watch::page_loaded(app_, "w1", "app://localhost/index.html");
  // At 44 s the load of w2 is within the 45 s limit, at 46 s it is told, and the later ticks find
  // it already told. Even at 400 s w1 is not silent, because the app's own screens are not
  // expected to report.
  for (int s : {44, 46, 61, 76, 400}) watch::tick(app_, at(s));
  EXPECT_EQ(count(kNotLoaded), 1u) << log();
  EXPECT_NE(log().find("problem: window w2: " + std::string(kNotLoaded) +
                       ": The w2 window started a load (the window was made) and it had not "
                       "finished after 45 seconds, at "),
            std::string::npos)
      << log();
  // The address comes from the web view itself; no load of w2 was reported to the watchdog.
  EXPECT_NE(log().find("The window shows app://localhost/index.html. App build 0.1.28 (2026-12-08, dbfdf6a)."),
            std::string::npos);
  EXPECT_NE(log().find("window w1: loaded the app's own screens, build 0.1.28"), std::string::npos);
}

TEST_F(Watch, EscapesWhatAPageReportsInTheLog) {
  // No window is made here: a report creates the record by itself. The line break in the build
  // would otherwise start a log line that looks like a problem.
  watch::report_build(app_, "w", "1.0\nproblem: forged", "/a\rb");
  EXPECT_EQ(log().find("\nproblem: forged"), std::string::npos) << log();
  EXPECT_EQ(log().find("\r"), std::string::npos);
}

TEST_F(Watch, RaisesASilentServerPageOnScreenOncePerSilence) {
  window("w");
  watch::page_loaded(app_, "w", "https://box.example/home");
  watch::report_build(app_, "w", "0.9.1 (2026-12-01, abcdef1)", "/home");
  watch::report_build(app_, "w", "0.9.1 (2026-12-01, abcdef1)", "/home");
  // The second report carries the same build, so it renews the sign of life without another log
  // line.
  EXPECT_EQ(count("window w: page build 0.9.1 (2026-12-01, abcdef1) at /home; app build"), 1u);
  // The page was heard at 0 s. 300 s is not yet over the limit, 301 s is, and 316 s and 331 s
  // belong to the same silence.
  for (int s : {300, 301, 316, 331}) watch::tick(app_, at(s));
  EXPECT_EQ(count(kSilent), 1u) << log();
  EXPECT_NE(log().find("It was running page build 0.9.1 (2026-12-01, abcdef1) at /home."),
            std::string::npos);
  // A report ends the silence; the next one is told again.
  clock_.advance(seconds(331));
  watch::report_build(app_, "w", "0.9.2 (2026-12-02, abcdef2)", "/home");
  // Counted from the report at 331 s, this is 299 s of silence, and the tick below is 302 s.
  watch::tick(app_, at(331 + 299));
  EXPECT_EQ(count(kSilent), 1u);
  watch::tick(app_, at(331 + 302));
  EXPECT_EQ(count(kSilent), 2u);
  // The second problem names the newer build, so the text follows the latest report.
  EXPECT_EQ(count("It was running page build 0.9.2 (2026-12-02, abcdef2) at /home."), 1u);
}

TEST_F(Watch, NeverJudgesAHiddenPageOrTheAppsOwnScreensSilent) {
  window("hidden", false);
  window("own");
  watch::page_loaded(app_, "hidden", "https://box.example/");
  watch::page_loaded(app_, "own", "app://localhost/index.html");
  // Both pages were last heard 400 s ago: one is spared because its window is hidden, the other
  // because it does not report.
  watch::tick(app_, at(400));
  EXPECT_EQ(count(kSilent), 0u);
  EXPECT_NE(log().find("window own: the app's own screens, build 0.1.28 (2026-12-08, dbfdf6a) at "
                       "/index.html; heard 400 s ago; visible; app build"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("window hidden: hidden (tray or minimised)"), std::string::npos);
  // Shown again after the silence: the next tick tells it.
  ASSERT_TRUE(handle_->window("hidden")->show());
  // Showing takes effect through the main loop, and the tick reads the window's real visibility.
  ASSERT_TRUE(pump_until([&] { return handle_->window("hidden")->is_visible().value_or(false); }));
  // Being shown does not renew the sign of life, so the silence now counts 415 s. It was not
  // marked as told while the window was hidden.
  watch::tick(app_, at(415));
  EXPECT_EQ(count(kSilent), 1u);
  EXPECT_NE(log().find("window hidden: shown"), std::string::npos);
}

TEST_F(Watch, WritesAStateLineAtMostOncePer300Seconds) {
  window("w");
  watch::arm(app_, "w", watch::kServerPage);
  // The tick at 0 s writes the first line, as none was written before; 15, 30 and 299 s fall
  // within its 300 s.
  for (int s : {0, 15, 30, 299}) watch::tick(app_, at(s));
  EXPECT_EQ(count("window w: loading (the server's page) for "), 1u);
  watch::tick(app_, at(300));
  EXPECT_EQ(count("window w: loading (the server's page) for 300 s; not heard; visible"), 1u);
  EXPECT_EQ(count("window w: loading"), 2u);
}

TEST_F(Watch, DropsTheRecordOfAWindowThatWent) {
  watch::arm(app_, "gone", watch::kMade);
  // No window has this label, so the tick drops the record instead of judging its load, which is
  // 100 s old.
  watch::tick(app_, at(100));
  // Taken after the tick, which locks the same mutex itself.
  std::lock_guard lock(app_->watch.mutex);
  EXPECT_TRUE(app_->watch.records.empty());
}

TEST_F(Watch, ASleepOfTheComputerStartsTheClocksAgainWithoutAProblem) {
  window("w");
  watch::page_loaded(app_, "w", "https://box.example/");
  watch::arm(app_, "w", watch::kMenuReload);
  // The thread would return at its first wake if this were set.
  app_->quitting = false;
  watch::start(app_);
  started_ = true;
  // The thread sleeps again from the clock's present reading, so its tick
  // for the last move is done.
  auto asleep = [&] {
    auto waiting = clock_.waiting();
    return waiting.size() == 1 && waiting[0] == clock_.monotonic() + watch::kTick;
  };
  // Each advance waits for this. Moved earlier, the clock could pass while the thread is still in
  // its tick, and the gaps it measures would no longer be those of the test.
  ASSERT_TRUE(pump_until(asleep));
  clock_.advance(seconds(15));
  ASSERT_TRUE(logged("window w: loading (reload from the menu) for 15 s"));
  ASSERT_TRUE(pump_until(asleep));
  clock_.advance(seconds(600));  // the computer slept
  ASSERT_TRUE(logged("windows: the computer slept: the watch starts its clocks again"));
  ASSERT_TRUE(pump_until(asleep));
  // The load now counts 15 s from the wake. Without the restart it would count 630 s and be told.
  clock_.advance(seconds(15));
  ASSERT_TRUE(pump_until(asleep));
  EXPECT_EQ(count(kNotLoaded), 0u) << log();
  // More than 45 s after waking, the load counts again.
  for (int i = 0; i < 2; ++i) {
    clock_.advance(seconds(15));
    ASSERT_TRUE(pump_until(asleep));
  }
  // 15 s and twice 15 s make 45 s, which is not over the limit; the next advance makes 60 s and is
  // told.
  EXPECT_EQ(count(kNotLoaded), 0u);
  clock_.advance(seconds(15));
  ASSERT_TRUE(logged(kNotLoaded));
  ASSERT_TRUE(pump_until(asleep));
}

TEST_F(Watch, AProcessEndedForAWindowNeverSeenIsRecordedAndReloaded) {
  window("w");
  watch::process_terminated(app_, "w");
  EXPECT_NE(log().find("problem: window w: A window's page process was killed: The system ended "
                       "the process that runs the w window's page, at "),
            std::string::npos);
  EXPECT_NE(log().find("It was running page build (not reported yet) at (unknown). The app loads "
                       "the page again."),
            std::string::npos);
  std::lock_guard lock(app_->watch.mutex);
  EXPECT_EQ(app_->watch.records["w"].loading->second, watch::kAfterKill);
}

TEST_F(Watch, AKilledContentProcessIsRecordedAndItsPageLoadedAgain) {
  // The real builder is used here because its page hooks report the load to the watchdog.
  auto b = windows::builder(app_, "main", "index.html");
  ASSERT_TRUE(b.build(app_));
  auto loaded = [&] {
    std::lock_guard lock(app_->watch.mutex);
    auto it = app_->watch.records.find("main");
    // Arming a load clears `heard`, so the same check serves after the kill: it then holds once
    // the page has been heard again.
    return it != app_->watch.records.end() && it->second.heard.has_value();
  };
  ASSERT_TRUE(pump_until(loaded));
  webkit_web_view_terminate_web_process(framework::native::webview(*handle_, "main"));
  ASSERT_TRUE(pump_until([&] { return !ended_.empty(); }));
  EXPECT_EQ(ended_, std::vector<std::string>{"main"});
  EXPECT_NE(log().find("A window's page process was killed"), std::string::npos);
  EXPECT_NE(log().find("It was running page build 0.1.28 (2026-12-08, dbfdf6a) at /index.html."),
            std::string::npos);
  // Loaded again: the armed load finishes.
  EXPECT_TRUE(pump_until(loaded));
}

}  // namespace
}  // namespace windows_test
