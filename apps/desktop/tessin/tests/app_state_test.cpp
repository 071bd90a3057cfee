/*
 * Checks how AppState orders and defers events within a cycle of the loop. Each test queues events
 * or installs a handler through on_event(), pumps the loop, and then compares the recorded event
 * names or the window's size with what the cycle should give. Several handlers feed events back in
 * while one is being delivered, so they carry a flag or counter that makes them act once. The last
 * test runs in a child process, since it expects the process to die.
 */
#include "tessin/platform_impl/app_state.h"

#include <algorithm>

#include "platform/appkit/application.h"
#include "shell_fixture.h"

namespace tessin_test {
namespace {

using tessin::event_loop::ControlFlow;
using tessin::platform_impl::platform::app_state::AppState;
using tessin::platform_impl::platform::app_state::DpiChangedProxy;

class Cycle : public Shell {
 protected:
  // The events of whole cycles from the next one on, until `last` is seen.
  std::vector<std::string> until(const std::string& last) {
    // Cleared first, so a `last` recorded by an earlier cycle cannot end the pumping at once. The
    // result of pump_until is dropped, so callers must look for the name themselves.
    all().clear();
    pump_until([&] { return std::find(all().begin(), all().end(), last) != all().end(); });
    return all();
  }
  // The ids 1 and 2 are queued by the test itself; redraws for other ids come from windows and
  // would upset an exact comparison.
  static std::vector<std::string> without_redraws_of_real_windows(std::vector<std::string> v) {
    std::erase_if(v, [](const std::string& s) {
      return s.starts_with("RedrawRequested(") && s != "RedrawRequested(1)" &&
             s != "RedrawRequested(2)";
    });
    return v;
  }
};

// Queues 1, 2, 1 and expects 1, 2: the second request for 1 neither adds a redraw nor moves it
// behind 2.
TEST_F(Cycle, RedrawRequestsAreDeliveredOncePerWindowInRequestOrder) {
  AppState::queue_redraw(1);
  AppState::queue_redraw(2);
  AppState::queue_redraw(1);
  auto seen = without_redraws_of_real_windows(until("RedrawEventsCleared"));
  auto first = std::find(seen.begin(), seen.end(), "MainEventsCleared");
  ASSERT_NE(first, seen.end());
  EXPECT_EQ(std::vector<std::string>(first, first + 4),
            (std::vector<std::string>{"MainEventsCleared", "RedrawRequested(1)",
                                      "RedrawRequested(2)", "RedrawEventsCleared"}));
}

TEST_F(Cycle, AnEventQueuedWhileTheQueueIsDeliveredWaitsForTheNextCycle) {
  int delivered = 0;
  on_event() = [&](ev::Event<int>& e, ControlFlow&) {
    // Reopen(false) fails the has_visible_windows test before the counter is touched, so the event
    // queued here does not queue another.
    if (auto* r = std::get_if<ev::Reopen>(&e); r && r->has_visible_windows && delivered++ == 0)
      AppState::queue_event(ev::NativeEvent(ev::Reopen{false}));
  };
  AppState::queue_event(ev::NativeEvent(ev::Reopen{true}));
  auto seen = until("Reopen(false)");
  auto a = std::find(seen.begin(), seen.end(), "Reopen(true)");
  // Searched from Reopen(true) onwards, because an earlier cycle may have recorded a
  // MainEventsCleared of its own.
  auto cleared = std::find(a, seen.end(), "MainEventsCleared");
  auto b = std::find(seen.begin(), seen.end(), "Reopen(false)");
  ASSERT_NE(b, seen.end());
  EXPECT_LT(cleared, b);  // after the cycle's MainEventsCleared
}

TEST_F(Cycle, ADirectDeliveryFromInsideTheHandlerWaitsInsteadOfDeadlocking) {
  bool asked = false;
  on_event() = [&](ev::Event<int>& e, ControlFlow&) {
    // MainEventsCleared comes round again in later cycles; without the flag each of them would ask
    // anew.
    if (std::holds_alternative<ev::MainEventsCleared>(e) && !asked) {
      asked = true;
      appkit::Application::shared().reopen();  // delivers Reopen directly
      appkit::Application::shared().open_urls({"ombrel://open/x", "not a url"});
    }
  };
  auto seen = until("Opened(1)");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Reopen(false)"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Opened(1)"),
            seen.end());  // the bad one is skipped
}

TEST_F(Cycle, WaitUntilAnInstantInThePastResumesAtOnce) {
  auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  bool set = false;
  on_event() = [&](ev::Event<int>& e, ControlFlow& cf) {
    // The control flow is left alone until the first MainEventsCleared; from then on each event
    // sets the same past instant, so the loop has nothing left to wait for.
    if (!set && std::holds_alternative<ev::MainEventsCleared>(e)) set = true;
    if (set) cf = ControlFlow::wait_until(past);
  };
  auto seen = until("NewEvents(ResumeTimeReached)");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "NewEvents(ResumeTimeReached)"), seen.end());
}

TEST_F(Cycle, AScaleFactorChangeResizesTheWindowOnlyWhenTheHandlerAsks) {
  tessin::window::WindowAttributes a;
  a.visible = false;
  a.inner_size = tessin::dpi::LogicalSize{400, 300};
  auto w = make(a);
  on_event() = [&](ev::Event<int>& e, ControlFlow&) {
    if (auto* we = std::get_if<ev::WindowEvent>(&e))
      if (auto* s = std::get_if<ev::window_event::ScaleFactorChanged>(&we->event)) {
        // Writing through the pointer is how the handler asks for a size. It is physical: 1000 x
        // 800 at a factor of 2.0 becomes the 500 x 400 awaited below.
        if (s->scale_factor == 2.0) *s->new_inner_size = {1000, 800};
      }
  };
  // At 3.0 the handler writes nothing, so the window must keep its 400 x 300.
  AppState::queue_event(DpiChangedProxy{w->ns_window(), {400, 300}, 3.0});
  ASSERT_TRUE(
      pump_until([&] { return !of<ev::window_event::ScaleFactorChanged>(w->id()).empty(); }));
  EXPECT_EQ(w->ns_window()->frame().size, (appkit::Size{400, 300}));
  AppState::queue_event(DpiChangedProxy{w->ns_window(), {400, 300}, 2.0});
  ASSERT_TRUE(pump_until([&] { return w->ns_window()->frame().size == appkit::Size{500, 400}; }));
}

TEST_F(Cycle, EventsQueuedFromAnotherThreadAreAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The thread is started inside the statement, so it exists in the child process. The parentheses
  // are escaped because the message is matched as a regular expression.
  EXPECT_DEATH(
      std::thread([] { AppState::queue_event(ev::NativeEvent(ev::MainEventsCleared{})); }).join(),
      "Event queued from different thread: StaticEvent\\(MainEventsCleared\\)");
}

}  // namespace
}  // namespace tessin_test
