// The drawer's commands against a real "drawer-term" web view in a real main
// window: the events in their order, the place, the holes, hiding and
// closing, and letting go.
#include <gtk/gtk.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "../support.h"
#include "config/context.h"
#include "cut/cut.h"
#include "embedded/embedded.h"
#include "framework/app.h"
#include "framework/native.h"
#include "kept/drawer.h"
#include "kept/report.h"
#include "platform/appkit/run_loop.h"

namespace {

using namespace kept_test;

const std::string kServer = "https://box.example";
const desktop_main::Caller kServerPage{"main", "main", kServer + "/cards"};
// Differs from kServerPage only in its second label, so a refusal of this caller turns on that
// label and not on the address.
const desktop_main::Caller kOtherView{"main", "side", kServer + "/cards"};

// Runs each task at once on the calling thread, which is why `call` can expect its answer to be
// there as soon as `invoke` returns.
struct Inline : desktop_main::Executor {
  void spawn(std::move_only_function<void()> task) override { task(); }
};

struct Event {
  std::string target, event;
  json payload;
  friend bool operator==(const Event&, const Event&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Event& e) {
    return o << e.target << " " << e.event << " " << e.payload.dump();
  }
};

json rect(double x, double y, double w, double h) { return {{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

// Builds a real window, app and dispatcher for each test over a fresh temporary folder, and
// records the events the drawer sends. `runtime` must stay declared before `dispatcher`, which is
// constructed with it.
struct DrawerView : ::testing::Test {
  fs::path root;
  std::shared_ptr<framework::App> handle;
  std::shared_ptr<app::App> app;
  Inline runtime;
  desktop_main::Dispatcher dispatcher{desktop_main::bodies(), runtime};
  std::mutex mu;
  std::vector<Event> events;

  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, so this has to be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/drawer-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::setenv("OMBREL_KEEPER_DIR", (root / "k").c_str(), 1);
    ::setenv("OMBREL_VELSAR_HOST", keeper_host().c_str(), 1);
    // The saved layout is held in the process, so without this a drawer left open by one test
    // would still be open in the next.
    kept::forget_saved_for_tests();
    auto context = config::build_context(std::make_shared<embedded::Table>(embedded::pages()));
    ASSERT_TRUE(context) << context.error();
    auto built = framework::App::build(std::move(*context), framework::Hooks{});
    ASSERT_TRUE(built) << built.error();
    handle = *built;
    handle->attach_for_tests();
    ASSERT_TRUE(handle->create_window({.label = "main", .title = "Ombrel", .size = {800, 600}},
                                      {.label = "main", .url = framework::App::page_url("index.html")}));
    app = std::make_shared<app::App>(
        app::Facts{.handle = handle, .home = root / "home", .data_dir = root / "data",
                   .log_file = root / "app.log", .version = "1.2.3", .build = "1.2.3"},
        std::vector<json>{});
    app->set_origin(kServer);
    kept::tap_events_for_tests([this](const std::string& t, const std::string& e, const json& p) {
      // The lock is needed because a command may run on another thread, as the show does in the
      // test of a page that went.
      std::lock_guard l(mu);
      events.push_back({t, e, p});
    });
  }
  void TearDown() override {
    kept::let_go(*app, "the test ended");
    // The condition is never true, so this turns the loop for the full 200 ms and lets work queued
    // by `let_go`, such as closing the view, run before the app is taken down.
    pump([] { return false; }, 200ms);
    // The tap holds the fixture's `this`, so it has to be removed before the fixture goes.
    kept::tap_events_for_tests({});
    handle.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    // Asked once more after the loop, so a condition met by the very last turn still counts.
    return done();
  }
  json call(const desktop_main::Caller& c, const std::string& command, json args = json::object()) {
    auto answer = std::make_shared<Answer>();
    // The answer must already be done here, without any turn of the loop. The result is the JSON
    // form the tests compare: an object with `ok` or with `err`.
    EXPECT_TRUE(dispatcher.invoke(
        std::make_unique<TestCall>(command, std::move(args), c, app, answer, std::make_shared<Page>())));
    EXPECT_TRUE(answer->done) << command;
    return outcome(*answer);
  }
  std::vector<Event> take() {
    std::lock_guard l(mu);
    // Empties the list as it reads it, so each comparison sees just the events since the last
    // take.
    return std::exchange(events, {});
  }
  std::string log() { return slurp(root / "app.log"); }
  bool view() { return handle->webview("drawer-term").has_value(); }
  GtkWidget* widget() { return GTK_WIDGET(framework::native::webview(*handle, "drawer-term")); }
  json show(json clip, json holes = nullptr) {
    return call(kServerPage, "drawer_term_show", {{"area", rect(0, 0, 800, 600)}, {"clip", clip}, {"holes", holes}});
  }
};

const json kOk = {{"ok", nullptr}};
json drawer(bool open, bool full) { return {{"open", open}, {"full", full}}; }

TEST_F(DrawerView, SetAskShowAndHideSendTheirEventsInOrder) {
  EXPECT_EQ(call(kServerPage, "drawer_state"), json({{"ok", {{"open", false}, {"full", false}, {"unavailable", nullptr}}}}));
  // Closed: a show changes nothing.
  EXPECT_EQ(show(rect(20, 0, 100, 100)), kOk);
  // An ok answer alone does not show that a view was laid over, so the view and the area are
  // checked separately.
  EXPECT_FALSE(view());
  EXPECT_FALSE(kept::area().has_value());

  EXPECT_EQ(call(kServerPage, "drawer_set", {{"open", true}}), kOk);
  // Both targets are sent the state, the main page first, even though no drawer view exists yet.
  EXPECT_EQ(take(), (std::vector<Event>{{"main", "ombrel:drawer", drawer(true, false)},
                                        {"drawer-term", "ombrel:drawer", drawer(true, false)}}));
  EXPECT_TRUE(kept::FOCUS_ON_SHOW.load());
  // The text itself is compared, so the order of keys matters: `open` comes before `full`, where a
  // plain nlohmann::json object would write `full` first.
  EXPECT_NE(slurp(root / "k" / "ombrel.json").find("\"drawer\":{\"open\":true,\"full\":false}"), std::string::npos);
  // The same state again: nothing is sent.
  EXPECT_EQ(call(kServerPage, "drawer_set", json::object()), kOk);
  EXPECT_EQ(take(), std::vector<Event>{});

  EXPECT_EQ(show(rect(20, 0, 100, 100), json::array({rect(10, 10, 20, 20)})), kOk);
  ASSERT_TRUE(view());
  EXPECT_EQ(take(), (std::vector<Event>{{"drawer-term", "ombrel:drawer-clip",
                                         {{"area", rect(0, 0, 800, 600)}, {"clip", rect(20, 0, 100, 100)}}}}));
  EXPECT_FALSE(kept::FOCUS_ON_SHOW.load());
  // The hole covers x from 10 to 30 and the clip starts at 20, so 10 points of its width remain,
  // at x 0 of the view. Its y and height lie inside the clip and stay 10 and 20.
  EXPECT_EQ(cut::holes_of("drawer-term"), (std::vector<cut::Rect>{{0, 10, 10, 20}}));
  EXPECT_NE(log().find("kept: the drawer's view was laid over the page"), std::string::npos);
  auto v = handle->webview("drawer-term");
  EXPECT_EQ(v->window_label(), "main");
  ASSERT_TRUE(pump([&] { return v->url().value_or("") == "app://localhost/term.html"; }));
  // GTK gives a widget its size in a later layout pass, so the allocation is waited for and not
  // read at once.
  ASSERT_TRUE(pump([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(widget(), &a);
    return a.width == 100 && a.height == 100;
  }));
  EXPECT_TRUE(gtk_widget_get_visible(widget()));

  // Unlike `drawer_set`, which answers null, `drawer_ask` answers the new state.
  EXPECT_EQ(call(kDrawerView, "drawer_ask", {{"what", "full"}}), json({{"ok", drawer(true, true)}}));
  EXPECT_EQ(take(), (std::vector<Event>{{"main", "ombrel:drawer", drawer(true, true)},
                                        {"drawer-term", "ombrel:drawer", drawer(true, true)}}));
  EXPECT_TRUE(view());

  EXPECT_EQ(call(kServerPage, "drawer_term_hide"), kOk);
  EXPECT_EQ(take(), (std::vector<Event>{{"main", "ombrel:remote-want", {{"ask", nullptr}, {"terminals", json::array()}}}}));
  // The view goes on a later turn of the loop, so its absence has to be waited for. The drawer
  // itself stays open, as the state below shows: hiding removes the view and not the layout's
  // flag.
  ASSERT_TRUE(pump([&] { return !view(); }));
  EXPECT_EQ(cut::holes_of("drawer-term"), std::vector<cut::Rect>{});
  EXPECT_EQ(call(kServerPage, "drawer_state")["ok"]["open"], true);

  // The next show makes the view again; closing the drawer closes it.
  EXPECT_EQ(show(rect(20, 0, 100, 100)), kOk);
  ASSERT_TRUE(view());
  // Drops the show's own event, so that the next comparison holds only what closing sends.
  take();
  EXPECT_EQ(call(kDrawerView, "drawer_ask", {{"what", "close"}}), json({{"ok", drawer(false, true)}}));
  // Closing keeps `full` as it was, and the main page hears the new state before the empty list of
  // wanted terminals.
  EXPECT_EQ(take(), (std::vector<Event>{{"main", "ombrel:drawer", drawer(false, true)},
                                        {"drawer-term", "ombrel:drawer", drawer(false, true)},
                                        {"main", "ombrel:remote-want", {{"ask", nullptr}, {"terminals", json::array()}}}}));
  ASSERT_TRUE(pump([&] { return !view(); }));
  EXPECT_FALSE(kept::area().has_value());
}

// The drawer starts closed, and no refused command may send an event. The action's name is matched
// exactly, so "FULL" is refused like an empty one.
TEST_F(DrawerView, RefusalsByTable) {
  struct Row {
    desktop_main::Caller caller;
    std::string command;
    json args;
    std::string err;
  } rows[] = {
      {kOtherView, "drawer_set", json::object(), "Only the page in Ombrel's window may ask this."},
      {kDrawerView, "drawer_state", json::object(), "Only the page in Ombrel's window may ask this."},
      {kOtherView, "drawer_term_hide", json::object(), "Only the page in Ombrel's window may ask this."},
      {kCardView, "drawer_ask", {{"what", "full"}}, "No card terminal is open."},
      {kDrawerView, "drawer_ask", {{"what", "FULL"}}, "Not a drawer action."},
      {kDrawerView, "drawer_ask", {{"what", ""}}, "Not a drawer action."},
  };
  for (const auto& r : rows) EXPECT_EQ(call(r.caller, r.command, r.args), json({{"err", r.err}})) << r.command;
  EXPECT_EQ(take(), std::vector<Event>{});

  // The drawer is opened first because a show on a closed one changes nothing and still answers
  // ok.
  ASSERT_EQ(call(kServerPage, "drawer_set", {{"open", true}}), kOk);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Place {
    json area;
    // The usable range takes in -100000 but not 100000. A size of zero passes and a negative one
    // does not. NaN and infinity reach the check because nlohmann::json keeps them as numbers in
    // memory and turns them into null only when written as text.
    bool usable;
  } places[] = {{rect(-100000, 0, 10, 10), true}, {rect(99999.5, 0, 0, 0), true},
                {rect(100000, 0, 10, 10), false}, {rect(0, -100000.5, 10, 10), false},
                {rect(nan, 0, 10, 10), false},    {rect(0, inf, 10, 10), false},
                {rect(0, 0, -1, 10), false},      {rect(0, 0, 10, -0.5), false}};
  for (const auto& p : places) {
    json want = p.usable ? kOk : json({{"err", "That is not a place on the page."}});
    // Each rectangle is tried once as the area and once as the clip, beside a valid partner, so a
    // refusal can come only from the one under test.
    EXPECT_EQ(call(kServerPage, "drawer_term_show", {{"area", p.area}, {"clip", rect(0, 0, 0.5, 10)}}), want) << p.area;
    EXPECT_EQ(call(kServerPage, "drawer_term_show", {{"area", rect(0, 0, 10, 10)}, {"clip", p.area}}), want) << p.area;
  }
}

TEST_F(DrawerView, AClipBelowOnePointHidesWithoutAnEventAndALaterOneShowsAgain) {
  ASSERT_EQ(call(kServerPage, "drawer_set", {{"open", true}}), kOk);
  ASSERT_EQ(show(rect(0, 0, 300, 200)), kOk);
  ASSERT_TRUE(view());
  take();
  EXPECT_EQ(show(rect(0, 0, 0.5, 200)), kOk);
  EXPECT_EQ(take(), std::vector<Event>{});
  // The view still exists and only its widget is invisible, unlike after `drawer_term_hide`, which
  // takes the view away.
  EXPECT_TRUE(view());
  EXPECT_FALSE(gtk_widget_get_visible(widget()));
  // A hidden drawer asks for the focus on the next show.
  EXPECT_EQ(call(kServerPage, "drawer_set", {{"open", true}}), kOk);
  // The drawer was already open, so this set changes no state and sends nothing, yet it still asks
  // for the focus because the view is hidden.
  EXPECT_TRUE(kept::FOCUS_ON_SHOW.load());
  EXPECT_EQ(show(rect(10, 20, 300, 200)), kOk);
  EXPECT_TRUE(gtk_widget_get_visible(widget()));
  // Nothing was taken since the hiding, so the single event also proves that the repeated set sent
  // none.
  EXPECT_EQ(take().size(), 1u);
  EXPECT_FALSE(kept::FOCUS_ON_SHOW.load());
}

TEST_F(DrawerView, TwentyHolesOnlyTheFirstSixteenUsableCount) {
  std::vector<kept::Rect> holes;
  holes.push_back({0, 0, -5, 5});           // unusable: skipped, counts for nothing
  holes.push_back({500, 500, 10, 10});      // outside the clip: dropped, but counts
  // These lie at x 0 to 170, all inside the clip, so any of them missing from the result was left
  // out by the limit and not by clipping.
  for (int i = 0; i < 18; ++i) holes.push_back({double(i * 10), 0, 5, 5});
  auto got = kept::view_holes({0, 0, 400, 400}, holes);
  // Of the 19 usable holes the first 16 count. One of those is the hole outside the clip, which
  // leaves 15 from the row, the last at 14 * 10 = 140.
  ASSERT_EQ(got.size(), 15u);
  EXPECT_EQ(got.front().x, 0);
  EXPECT_EQ(got.back().x, 140);
  // (10,10,20,20) on the page, the clip at (20,0) 100 x 100.
  auto one = kept::view_holes({20, 0, 100, 100}, {{10, 10, 20, 20}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ((std::vector<double>{one[0].x, one[0].y, one[0].width, one[0].height}), (std::vector<double>{0, 10, 10, 20}));
  // A sliver under a point is dropped.
  EXPECT_TRUE(kept::view_holes({20, 0, 100, 100}, {{10, 10, 10.5, 20}}).empty());

  // The same rule reaches the real view.
  ASSERT_EQ(call(kServerPage, "drawer_set", {{"open", true}}), kOk);
  json page = json::array();
  for (const auto& h : holes) page.push_back(rect(h.x, h.y, h.width, h.height));
  ASSERT_EQ(show(rect(0, 0, 400, 400), page), kOk);
  EXPECT_EQ(cut::holes_of("drawer-term").size(), 15u);
}

// The first call finds nothing to let go and logs nothing, the second logs one line, and the third
// again finds nothing.
TEST_F(DrawerView, LetGoLogsOnceAndOnlyWithSomethingToLetGo) {
  kept::let_go(*app, "Ombrel is quitting");
  EXPECT_EQ(log().find("kept: let go of the terminals"), std::string::npos);
  ASSERT_EQ(call(kServerPage, "drawer_set", {{"open", true}}), kOk);
  ASSERT_EQ(show(rect(0, 0, 300, 200)), kOk);
  ASSERT_TRUE(view());
  kept::let_go(*app, "Ombrel is quitting");
  ASSERT_TRUE(pump([&] { return !view(); }));
  auto text = log();
  std::string line = "kept: let go of the terminals (Ombrel is quitting); they keep running";
  auto at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  // Searching from just past the first match shows that the line was written once.
  EXPECT_EQ(text.find(line, at + 1), std::string::npos);
  kept::let_go(*app, "Ombrel is quitting");
  EXPECT_EQ(log().find(line, at + 1), std::string::npos);
  // The drawer stays open in the layout.
  EXPECT_EQ(call(kServerPage, "drawer_state")["ok"]["open"], true);
}

TEST_F(DrawerView, AShowWhosePageWentBeforeItsTurnOnTheLoopLaysNothingOverWhatCame) {
  ASSERT_EQ(call(kServerPage, "drawer_set", {{"open", true}}), kOk);
  // The show's page check and place on a task thread, as the app runs it:
  // its view is laid over on a later turn of the loop.
  json shown;
  // Joined without turning the loop, so the show has answered while the laying over of its view is
  // still waiting for its turn.
  std::thread([&] { shown = show(rect(0, 0, 300, 200)); }).join();
  ASSERT_EQ(shown, kOk);
  // Before that turn the main page starts showing one of the app's answer
  // screens, which lets the terminals go.
  kept::let_go(*app, "the main page loaded another page");
  // That something does not happen can be seen only by giving it time: the loop turns for the
  // whole 500 ms, in which the waiting step would run.
  pump([] { return false; }, 500ms);
  EXPECT_FALSE(view());
  EXPECT_FALSE(kept::area().has_value());
  EXPECT_EQ(log().find("kept: the drawer's view was laid over the page"), std::string::npos)
      << log();
  // A show of the page that came lays it over again.
  ASSERT_EQ(show(rect(0, 0, 300, 200)), kOk);
  EXPECT_TRUE(pump([&] { return view(); }));
}

TEST_F(DrawerView, TheReportDescribesTheDrawersView) {
  auto report = [&] {
    // The report runs on a thread of its own while this one keeps turning the loop, so whatever it
    // needs from the loop can be done.
    auto f = std::async(std::launch::async, [&] { return kept::report(*app); });
    pump([&] { return f.wait_for(0ms) == std::future_status::ready; });
    return f.get();
  };
  // With no view laid over, `view` is null and not an object of empty values.
  EXPECT_EQ(report()["view"], nullptr);
  ASSERT_EQ(call(kServerPage, "drawer_set", {{"open", true}}), kOk);
  ASSERT_EQ(show(rect(20, 0, 100, 100), json::array({rect(10, 10, 20, 20)})), kOk);
  // The size is settled first, since the report is then expected to give 100 by 100.
  ASSERT_TRUE(pump([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(widget(), &a);
    return a.width == 100;
  }));
  auto v = report()["view"];
  EXPECT_EQ(v["hidden"], false);
  EXPECT_EQ(v["size"], json({{"height", 100}, {"width", 100}}));
  EXPECT_EQ(v["url"], "app://localhost/term.html");
  // The one hole sits at (0, 10) and is 10 by 20 in a view of 100 by 100, so the view has room
  // both inside and clear of it for the two hit checks below.
  EXPECT_EQ(v["cut"]["holes"], 1);
  EXPECT_EQ(v["cut"]["masked"], true);
  EXPECT_EQ(v["cut"]["hitInHole"], false);
  EXPECT_EQ(v["cut"]["hitClear"], true);
  EXPECT_EQ(report()["drawer"], json({{"full", false}, {"open", true}}));
}

}  // namespace
