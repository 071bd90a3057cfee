// The "card-term" web view laid over the card in a real main window: made
// with the terminal page at the clip's place, moved, hidden and closed.
#include <gtk/gtk.h>

#include <cstdlib>
#include <future>

#include "app_shell/install.h"
#include "config/context.h"
#include "embedded/embedded.h"
#include "framework/app.h"
#include "helper/keeper.h"
#include "helper/tests/support.h"
#include "platform/appkit/run_loop.h"
#include "support.h"
#include "card_term/report.h"
#include "card_term/view.h"

namespace {

using namespace term_test;
using namespace std::chrono_literals;

struct ViewTest : ::testing::Test {
  helper_test::Place place;
  std::shared_ptr<framework::App> handle;
  Pages pages;

  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override {
    app_shell::install();
    auto context = config::build_context(std::make_shared<embedded::Table>(embedded::pages()));
    ASSERT_TRUE(context) << context.error();
    auto built = framework::App::build(std::move(*context), framework::Hooks{});
    ASSERT_TRUE(built) << built.error();
    handle = *built;
    handle->attach_for_tests();
    ASSERT_TRUE(handle->create_window(
        {.label = "main", .title = "Ombrel", .size = {800, 600}},
        {.label = "main", .url = framework::App::page_url("index.html")}));
    fs::create_directories(place.root / "app");
    pages.app = std::make_shared<app::App>(
        app::Facts{.handle = handle, .home = place.home, .data_dir = place.root / "app",
                   .log_file = place.root / "app" / "ombrel-app.log", .version = "1.2.3", .build = "1.2.3"},
        std::vector<json>{});
    pages.app->set_origin(kServer);
    pages.app->keeper.set(helper::Keeper::service(place.home, place.log, {}));
  }
  void TearDown() override {
    card_term::close(pages.app, "the test ended");
    pump([] { return false; }, 200ms);
    handle.reset();
  }
  static bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }
  std::string log() { return helper_test::read_text(pages.app->log_file()); }
  void show(json clip) {
    auto a = pages.call(kServerPage, "card_term_show",
                        {{"card", "web#42"}, {"area", rect(0, 0, 800, 600)}, {"clip", clip}});
    ASSERT_TRUE(a.ok) << a.value;
  }
};

TEST_F(ViewTest, TheViewLiesOverTheClipAndGoesWithTheCard) {
  show(rect(20, 60, 600, 400));
  ASSERT_TRUE(pump([&] { return handle->webview("card-term").has_value(); }));
  ASSERT_TRUE(pump([&] { return log().find("term: the terminal's page loaded (/term.html)") != std::string::npos; }))
      << log();
  EXPECT_NE(log().find("term: the terminal's view was laid over the card"), std::string::npos);
  auto view = handle->webview("card-term");
  EXPECT_EQ(view->window_label(), "main");
  EXPECT_EQ(view->url(), "app://localhost/term.html");
  // A picture for a person to look at, when asked for.
  if (const char* shot = std::getenv("CARD_TERM_SHOT")) {
    // The page paints nothing until it is attached: tint it to see the view's place.
    (void)view->eval("document.documentElement.style.background = 'crimson'; document.body.style.background = 'crimson'; document.body.textContent = 'card-term'");
    pump([] { return false; }, 1500ms);
    (void)std::system(("import -window root " + std::string(shot)).c_str());
  }

  // A clip too low to see hides the view; the same card keeps it.
  show(rect(20, 60, 600, 0.5));
  pump([] { return false; }, 100ms);
  EXPECT_TRUE(handle->webview("card-term").has_value());

  ASSERT_TRUE(pages.call(kServerPage, "card_term_hide").ok);
  ASSERT_TRUE(pump([&] { return !handle->webview("card-term").has_value(); }));
  EXPECT_NE(log().find("term: web#42: closed (the page took it away)"), std::string::npos);
}

// The view's frame as the self-test reads it: where the page put it, in the
// main page's units times the scale, with its holes cut out; a clip too low
// to see hides it, and the next place shows it at its new size.
TEST_F(ViewTest, TheReportGivesTheViewsFrameHolesAndHiding) {
  // The card's whole area, with one hole (a hole too small to count is left out).
  auto whole = [&] {
    auto a = pages.call(kServerPage, "card_term_show",
                        {{"card", "web#42"},
                         {"area", rect(40, 120, 720, 420)},
                         {"clip", rect(40, 120, 720, 420)},
                         {"holes", json::array({rect(500, 40, 200, 260), rect(0, 0, 0.5, 0.5)})}});
    ASSERT_TRUE(a.ok) << a.value;
  };
  whole();
  json r;
  // The report asks the loop's thread, which this one runs: ask from another.
  auto report = [&] {
    auto asked = std::async(std::launch::async, [&] { return card_term::report(*pages.app); });
    pump([&] { return asked.wait_for(0s) == std::future_status::ready; });
    return asked.get();
  };
  auto framed = [&](json position, json size) {
    return pump([&] {
      r = report();
      return r["view"].is_object() && r["view"]["position"] == position && r["view"]["size"] == size;
    });
  };
  ASSERT_TRUE(framed({40, 120}, {720, 420})) << r;
  EXPECT_EQ(r["scale"], 1);
  EXPECT_EQ(r["view"]["hidden"], false);
  EXPECT_EQ(r["cut"]["holes"], 1);
  EXPECT_EQ(r["card"], "web#42");

  show(rect(40, 220, 720, 320));
  ASSERT_TRUE(framed({40, 220}, {720, 320})) << r;
  EXPECT_EQ(r["cut"]["holes"], 0);

  show(rect(40, 56, 720, 0));
  ASSERT_TRUE(pump([&] {
    r = report();
    return r["view"].is_object() && r["view"]["hidden"] == true;
  })) << r;

  whole();
  // Shown again at a size asked for while it was hidden.
  EXPECT_TRUE(framed({40, 120}, {720, 420})) << r;
  EXPECT_EQ(r["view"]["hidden"], false);
  EXPECT_EQ(r["cut"]["holes"], 1);
  card_term::close(pages.app, "the test took it away");
  ASSERT_TRUE(pump([&] { return !handle->webview("card-term").has_value(); }));
  r = report();
  EXPECT_EQ(r["view"], nullptr);
  EXPECT_EQ(r["cut"], nullptr);
}

// An Ombrel link clicked in a terminal goes where a deep link would: here to
// servers the app does not use yet, each asked for its app file.
TEST_F(ViewTest, OmbrelLinksFromATerminalGoWhereADeepLinkWould) {
  EXPECT_EQ(pages.refusal(kDrawerTerm, "term_open_link", {{"url", "ombrel://open?server=http://127.0.0.1:9"}}), "");
  EXPECT_EQ(pages.refusal(kCardTerm, "term_open_link", {{"url", "ombrel-dev://open?server=http://127.0.0.1:10"}}),
            "");
  for (const char* origin : {"http://127.0.0.1:9", "http://127.0.0.1:10"})
    EXPECT_NE(log().find(std::string("links: a link names ") + origin + ", not used here yet: asking it for its app file"),
              std::string::npos)
        << log();
  // The unreachable server's answer puts the "where" screen up in the main window.
  EXPECT_TRUE(pump([&] { return std::holds_alternative<app::screen::Where>(pages.app->screen()); }, 15s));
}

// A page of another held server opens in the main window, which goes to
// that server: here nothing answers there, so its "can't reach" screen.
TEST_F(ViewTest, ALinkToAnotherHeldServerMovesTheMainWindowThere) {
  const std::string other = "http://127.0.0.1:11";
  pages.app->others.with([&](std::vector<app::Other>& all) {
    all.push_back(app::Other{.file = std::nullopt, .origin = other, .name = "Nas",
                             .keeper = helper::Keeper::service(place.home, place.log, {})});
  });
  EXPECT_EQ(pages.refusal(kDrawerTerm, "term_open_link", {{"url", other + "/cards/7?x=1"}}), "");
  EXPECT_TRUE(pump([&] {
    auto shown = pages.app->screen();
    auto* down = std::get_if<app::screen::Unreachable>(&shown);
    return down && down->origin == other;
  }, 15s));
  EXPECT_NE(log().find("ombrels: nothing answers at " + other), std::string::npos) << log();
}

}  // namespace
