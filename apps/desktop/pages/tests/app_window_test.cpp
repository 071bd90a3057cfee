// The screens page in a real window: the framework serves it from the
// program's embedded table under the app's configuration (its policy and
// built-in grants), the page calls the app through the framework's page
// bridge in WebKitGTK, and a screenshot of the window lands in the build
// folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "config/context.h"
#include "embedded/embedded.h"
#include "framework/app.h"
#include "platform/appkit/run_loop.h"

namespace {

using namespace std::chrono_literals;

// Turns the run loop by hand, checking done between turns. The condition is asked once more after
// the loop, so one met during the last turn still counts, and false means the time ran out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
  return done();
}

// The answer is the JSON of the script's value, so a string keeps its quotes: linux comes back as
// "\"linux\"". A script with no answer within 500 ms is sent again, for about 20 s, so it may run
// more than once and should only read. An empty result means no answer came.
std::string eval(framework::App& app, const std::string& script) {
  auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    // Each try has its own slot, shared with the callback, so an answer arriving after its try was
    // given up still writes to live memory and is ignored.
    auto out = std::make_shared<std::optional<std::string>>();
    (void)app.webview("main")->eval(script, [out](std::string json) { *out = json; });
    if (pump_until([&] { return out->has_value(); }, 500ms)) return **out;
  }
  return "";
}

TEST(ScreensPageInTheApp, ShowsTheScreenTheAppAnswers) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";

  auto context = config::build_context(std::make_shared<embedded::Table>(embedded::pages()));
  ASSERT_TRUE(context) << context.error();
  // The app's handler holds calls and screen by reference, so both are declared before the app and
  // outlive it.
  std::vector<std::string> calls;
  nlohmann::json screen = {
      {"screen", "where"},
      {"address", "http://nas.local"},
      {"error", "Nothing answered at http://nas.local. Check that the server is on."},
      {"changing", true},
      {"adding", false},
      {"hosted", true}};
  auto app = framework::App::build(std::move(*context), [&](const framework::Invoke& call) {
    calls.push_back(call.command);
    if (call.command == "app_info")
      call.resolve(
          {{"app", "Ombrel"}, {"version", "0.1.28"}, {"system", "linux"}, {"follow", nullptr}});
    else if (call.command == "screen_state")
      call.resolve(screen);
    else
      call.resolve(nullptr);
    return true;
  });
  ASSERT_TRUE(app) << app.error();
  (*app)->attach_for_tests();
  ASSERT_TRUE(
      (*app)->create_window({.label = "main", .title = "Ombrel", .size = {800, 720}},
                            {.label = "main", .url = framework::App::page_url("index.html")}));

  // The limit is checked only between evals, each of which pumps the loop itself: one begun at 29
  // s can run to about 49 s. The script answers '' while there is no h1 yet.
  auto heading_is = [&](const std::string& text) {
    std::string heading;
    pump_until(
        [&] {
          heading =
              eval(**app,
                   "document.querySelector('h1') ? document.querySelector('h1').textContent : ''");
          return heading.find(text) != std::string::npos;
        },
        30s);
    return heading.find(text) != std::string::npos;
  };
  EXPECT_TRUE(heading_is("Where is your Ombrel?"));
  // These selectors have no null guard, so they rely on the heading wait above.
  EXPECT_NE(eval(**app, "document.querySelector('[role=alert]').textContent")
                .find("Nothing answered at http://nas.local."),
            std::string::npos);
  EXPECT_EQ(eval(**app, "document.querySelector('.bar').dataset.system"), "\"linux\"");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "app_info"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "screen_state"), calls.end());

  // The condition never holds, so the loop turns for the full second.
  pump_until([] { return false; }, 1s);  // let the last frame reach the screen
  // The root window is the whole display, not just the app's window.
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  const auto path = std::filesystem::path(std::getenv("OMBREL_BUILD_DIR")) /
                    "apps/desktop/pages/tests/screens-in-the-app.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(shot);
  std::printf("screenshot: %s\n", path.c_str());

  // The page listens: a new screen by event replaces the shown one.
  screen = {{"screen", "confirm"},
            {"origin", "http://nas:8080"},
            {"name", "Nas"},
            {"path", nullptr},
            {"adding", false}};
  (*app)->emit("ombrel:screen", screen);
  // The capital in Nas matches the name field; the origin has it in lower case.
  EXPECT_TRUE(heading_is("Connect to Nas?"));
  app->reset();
}

}  // namespace
