// Real windows: events by label from what the window system does to them,
// the attributes they are made with, the window group's page commands, and
// page loads that take the old page's listeners and callbacks away.
#include <cstdlib>
#include <future>
#include <thread>

#include "app_fixture.h"
#include "close_button.h"
#include "framework/native.h"

namespace framework_test {
namespace {

namespace we = framework::window_event;

// The fixture keeps a log of what the app reports: the run_event hook appends to events_ and
// exits_, and the tests act on a real window, then turn the loop until the log shows the result.
// Nothing here clears the two lists, so counts and comparisons cover the whole test so far.
class Windows : public AppTest {
 protected:
  void add_hooks(framework::Hooks& hooks) override {
    hooks.run_event = [this](framework::App&, const framework::RunEvent& e) {
      if (auto* w = std::get_if<framework::WindowEvent>(&e)) {
        events_.push_back(*w);
      } else if (auto* x = std::get_if<framework::run_event::ExitRequested>(&e)) {
        // A request without a code is stored as -1, which a real code of -1 would also give.
        exits_.push_back(x->code.value_or(-1));
        // Refusing the exit lets a test close its last window and still turn the loop afterwards.
        x->prevent_exit();
      }
    };
  }
  // Picks the events of one kind for one window, in order of arrival, so size() counts them since
  // the test began and back() is the latest.
  template <class T>
  std::vector<T> of(const std::string& label) {
    std::vector<T> out;
    for (auto& e : events_)
      if (auto* v = std::get_if<T>(&e.event); v && e.label == label) out.push_back(*v);
    return out;
  }
  void press_close_button(const std::string& label) {
    // The namespace is needed: inside the class the plain name finds this member, which takes a
    // label and not an X window. A failed assertion leaves only this helper, and the calling test
    // goes on.
    ASSERT_TRUE(framework_test::press_close_button(framework::native::x_window(*app_, label)));
  }
  // The label argument overrides whatever the options carry, so a test passes only the attributes
  // it cares about.
  void open(const std::string& label, framework::WindowOptions options = {}) {
    options.label = label;
    ASSERT_TRUE(app_->create_window(options, page(label)));
    // A window made hidden isn't mapped, so the wait below would only run out.
    if (!options.visible) return;
    // Mapped, and the window's own placement answered, before the test moves it.
    ASSERT_TRUE(pump_until([&] {
      return gtk_widget_get_mapped(GTK_WIDGET(framework::native::window(*app_, label)));
    }));
    // The condition never holds, so this turns the loop for the full 200 ms and handles whatever
    // still arrives.
    pump_until([] { return false; }, 200ms);
  }
  std::vector<framework::WindowEvent> events_;
  std::vector<int> exits_;
};

TEST_F(Windows, CloseButtonAsksToCloseThatWindowWhichGoesUnlessKept) {
  open("main");
  open("other");
  // Only "main" gets a handler that refuses, so the same press leaves one window open and takes
  // the other away.
  app_->on_window_event("main", [](const framework::WindowEvent& e) {
    if (auto* c = std::get_if<we::CloseRequested>(&e.event)) c->prevent_close();
  });
  press_close_button("main");
  ASSERT_TRUE(pump_until([&] { return of<we::CloseRequested>("main").size() == 1; }));
  press_close_button("other");
  ASSERT_TRUE(pump_until([&] { return of<we::Destroyed>("other").size() == 1; }));
  EXPECT_EQ(of<we::CloseRequested>("other").size(), 1u);
  // Checked only after "other" has gone through its whole close, which was asked for later, so
  // "main" has had time to go if the refusal had failed.
  EXPECT_TRUE(of<we::Destroyed>("main").empty());
  EXPECT_EQ(app_->window_labels(), std::vector<std::string>{"main"});
  EXPECT_TRUE(exits_.empty());
  // With the last window gone the loop is asked to end, without a code.
  ASSERT_TRUE(app_->window("main")->destroy());
  ASSERT_TRUE(pump_until([&] { return !exits_.empty(); }));
  // Comparing the whole list also shows that the exit was asked for just once.
  EXPECT_EQ(exits_, std::vector<int>{-1});
}

TEST_F(Windows, MovesAndResizesArriveForTheirLabel) {
  open("main", {.size = {400, 300}, .position = framework::Point{10, 10}});
  auto xid = std::to_string(framework::native::x_window(*app_, "main"));
  // xdotool moves the window from outside the app, so the event has to come back through the X
  // server. The call blocks the loop, and the event is handled in the wait that follows.
  ASSERT_EQ(std::system(("xdotool windowmove " + xid + " 200 150").c_str()), 0);
  ASSERT_TRUE(pump_until([&] {
    auto moves = of<we::Moved>("main");
    // Looks at the latest move only, since the placement at 10,10 or steps on the way may have
    // been reported before it.
    return !moves.empty() && moves.back().x == 200 && moves.back().y == 150;
  }));
  ASSERT_EQ(std::system(("xdotool windowsize " + xid + " 640 480").c_str()), 0);
  ASSERT_TRUE(pump_until([&] {
    auto sizes = of<we::Resized>("main");
    return !sizes.empty() && sizes.back().width == 640 && sizes.back().height == 480;
  }));
  auto inner = app_->window("main")->inner_size();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->width, 640u);
  // The page that fills the window follows it.
  EXPECT_TRUE(pump_until([&] { return eval("main", "window.innerWidth") == "640"; }));
}

// Web views never hold their window at their size: the window shrinks back
// down to its own minimum inner size and the views follow (a filling one)
// or stay as they were put (one with bounds), however large they grew.
TEST_F(Windows, AWindowShrinksBackAfterItsWebViewsGrew) {
  open("main", {.size = {400, 300}, .min_size = framework::Size{250, 200}});
  // At 900 x 700 this view is larger than its 400 x 300 window from the start, so it would push
  // the window open if its size counted.
  ASSERT_TRUE(app_->add_webview("main", page("side", framework::Rect{{0, 0}, {900, 700}})));
  auto w = app_->window("main");
  // Waits for the size, and on failure reports the last one read, with 0 x 0 where none could be
  // read.
  auto size_is = [&](unsigned width, unsigned height) -> ::testing::AssertionResult {
    if (pump_until([&] {
          auto inner = w->inner_size();
          return inner && inner->width == width && inner->height == height;
        }))
      return ::testing::AssertionSuccess();
    auto inner = w->inner_size();
    return ::testing::AssertionFailure() << "inner size " << (inner ? inner->width : 0) << " x "
                                         << (inner ? inner->height : 0);
  };
  auto view_is = [&](int width, int height) {
    return pump_until([&] {
      GtkWidget* view = GTK_WIDGET(framework::native::webview(*app_, "main"));
      return gtk_widget_get_allocated_width(view) == width &&
             gtk_widget_get_allocated_height(view) == height;
    });
  };
  // Growing first matters: the views must have been given a large size before shrinking to 300 x
  // 220, and then to the minimum, can show that they don't hold it.
  ASSERT_TRUE(w->set_size({1000, 800}));
  ASSERT_TRUE(size_is(1000, 800));
  EXPECT_TRUE(view_is(1000, 800));
  ASSERT_TRUE(w->set_size({300, 220}));
  EXPECT_TRUE(size_is(300, 220));
  EXPECT_TRUE(view_is(300, 220));
  ASSERT_TRUE(w->set_size({250, 200}));  // the window's own minimum
  EXPECT_TRUE(size_is(250, 200));
  EXPECT_TRUE(view_is(250, 200));
  // The page must agree with GTK's allocation. eval gives the result as JSON, hence the quotes
  // inside the expected string.
  EXPECT_EQ(eval("main", "[window.innerWidth, window.innerHeight].join()"), "\"250,200\"");
  GtkWidget* side = GTK_WIDGET(framework::native::webview(*app_, "side"));
  // The view with bounds keeps its 900 pixels though the window is now 250 wide.
  EXPECT_EQ(gtk_widget_get_allocated_width(side), 900);
}

TEST_F(Windows, AttributesAreAppliedAndReadBack) {
  open("main", {.title = "Made",
                .size = {500, 400},
                .position = framework::Point{30, 40},
                .decorations = false,
                .always_on_top = true,
                .skip_taskbar = true});
  auto w = app_->window("main");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title().value_or(""), "Made");
  // Each fallback is the wrong answer, so a failed read can't pass: here an empty result becomes
  // true where false is expected.
  EXPECT_EQ(w->is_decorated().value_or(true), false);
  EXPECT_EQ(w->is_always_on_top().value_or(false), true);
  EXPECT_EQ(w->is_skip_taskbar().value_or(false), true);
  // The position is polled because the window system may apply it after the window is mapped.
  EXPECT_TRUE(pump_until([&] {
    auto at = w->outer_position();
    return at && at->x == 30 && at->y == 40;
  }));
  ASSERT_TRUE(w->set_skip_taskbar(false));
  EXPECT_EQ(w->is_skip_taskbar().value_or(true), false);
  ASSERT_TRUE(w->hide());
  EXPECT_EQ(w->is_visible().value_or(true), false);
  // Another thread's query waits for the loop's answer.
  auto title =
      std::async(std::launch::async, [&] { return app_->window("main")->title().value_or("?"); });
  // The loop must turn here: calling get() at once would block the thread that has to answer the
  // query, and neither side would go on.
  ASSERT_TRUE(pump_until([&] { return title.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(title.get(), "Made");
  EXPECT_FALSE(app_->window("none"));
}

TEST_F(Windows, EveryWindowCommandOfThePageAnswers) {
  open("main");
  ASSERT_TRUE(saw("main", "labels main/main"));
  // These are called without arguments. Some may answer with an error of their own, which still
  // counts as an answer; the loop below rejects only a command that is unknown or not permitted.
  const char* const defaults[] = {"get_all_windows",    "scale_factor",
                                  "inner_position",     "outer_position",
                                  "inner_size",         "outer_size",
                                  "is_fullscreen",      "is_minimized",
                                  "is_maximized",       "is_focused",
                                  "is_decorated",       "is_resizable",
                                  "is_maximizable",     "is_minimizable",
                                  "is_closable",        "is_visible",
                                  "is_enabled",         "title",
                                  "current_monitor",    "primary_monitor",
                                  "monitor_from_point", "available_monitors",
                                  "cursor_position",    "theme",
                                  "is_always_on_top",   "activity_name",
                                  "scene_identifier",   "internal_toggle_maximize"};
  std::string script;
  for (const char* c : defaults) script += "call('plugin:window|" + std::string(c) + "');";
  // The closing 0 gives the script a plain value in place of the result of the last call.
  eval("main", script + "call('plugin:window|set_title', {value: 'Renamed'}); 0");
  // One line for the page's labels, 28 for the commands listed and one for set_title make 30.
  ASSERT_TRUE(pump_until([&] { return seen("main").size() >= 1 + std::size(defaults) + 1; }));
  for (const auto& line : seen("main")) {
    EXPECT_EQ(line.find("not found"), std::string::npos) << line;
    EXPECT_EQ(line.find("not allowed"), std::string::npos) << line;
  }
  EXPECT_TRUE(saw("main", "ok plugin:window|get_all_windows [\"main\"]"));
  EXPECT_TRUE(saw("main", "ok plugin:window|is_decorated true"));
  EXPECT_TRUE(saw("main", "ok plugin:window|theme \"light\""));
  EXPECT_EQ(app_->window("main")->title().value_or(""), "Renamed");
}

TEST_F(Windows, APageLoadStartsThenCommitsThenFinishesAtItsAddress) {
  using framework::PageLoad;
  open("main");
  ASSERT_TRUE(saw("main", "labels main/main"));
  const std::string first = framework::App::page_url("index.html");
  // Comparing the whole list checks the order and the address, and that no stage is reported
  // twice.
  EXPECT_EQ(page_loads_["main"],
            (std::vector<std::pair<PageLoad, std::string>>{
                {PageLoad::Started, first}, {PageLoad::Committed, first}, {PageLoad::Finished, first}}));

  // Emptied so that the second load is compared alone; its query makes its address differ from the
  // first.
  page_loads_["main"].clear();
  const std::string second = framework::App::page_url("index.html?again");
  // Taken before the load is asked for, so the wait can't be satisfied by the load already
  // finished.
  int loads = loads_["main"];
  ASSERT_TRUE(app_->webview("main")->load_url(second));
  ASSERT_TRUE(pump_until([&] { return loads_["main"] > loads; }, 60s));
  EXPECT_EQ(page_loads_["main"],
            (std::vector<std::pair<PageLoad, std::string>>{{PageLoad::Started, second},
                                                           {PageLoad::Committed, second},
                                                           {PageLoad::Finished, second}}));
}

TEST_F(Windows, ANewDocumentLosesTheOldPagesListenersAndCallbacks) {
  open("main");
  ASSERT_TRUE(saw("main", "labels main/main"));
  // Leaves three ways back into the old page: an event listener, a channel and a call whose answer
  // is held.
  eval("main", "listen('app:ping'); call('stream', {on: channel()}); call('unanswered'); 0");
  ASSERT_TRUE(saw("main", "ok plugin:event|listen 1"));
  ASSERT_TRUE(pump_until([&] { return channels_.size() == 1; }));
  // Sent only once the listener is confirmed. Its arrival proves the route works, so silence after
  // the reload means something.
  app_->emit("app:ping", 1);
  ASSERT_TRUE(saw("main", "event app:ping 1"));
  ASSERT_TRUE(
      pump_until([&] { return held_.size() == 1; }));  // an answer still owed to the old page

  int loads = loads_["main"];
  ASSERT_TRUE(app_->webview("main")->reload());
  ASSERT_TRUE(pump_until([&] { return loads_["main"] > loads; }, 60s));
  ASSERT_TRUE(pump_until([&] {
    auto s = seen("main");
    return s.size() == 1 && s[0] == "labels main/main";
  }));
  // The reloaded page numbers its callbacks from 1 again; none of the old
  // page's event, channel message or answer may reach them.
  eval("main",
       "for (let i = 0; i < 12; i++) fw.transformCallback((e) => note('stale ' + "
       "JSON.stringify(e))); 0");
  // Twelve fresh callbacks now occupy the low numbers, so an event, message or answer sent to an
  // old number would land on one of them and leave a "stale" line.
  app_->emit("app:ping", 2);
  channels_[0].send("late");
  held_[0].resolve("late");
  // Absence can't be waited for, so the loop gets half a second in which a late delivery would
  // show.
  pump_until([] { return false; }, 500ms);
  EXPECT_EQ(seen("main"), std::vector<std::string>{"labels main/main"});
  // The new page listens afresh.
  eval("main", "listen('app:ping'); 0");
  // The listener's number goes on from 1 to 2 across the reload, unlike the page's callback
  // numbers, which start again.
  ASSERT_TRUE(saw("main", "ok plugin:event|listen 2"));
  // The payload 3 tells this event from the 1 and 2 sent earlier.
  app_->emit("app:ping", 3);
  EXPECT_TRUE(saw("main", "event app:ping 3"));
}

}  // namespace
}  // namespace framework_test
