// The dispatcher behind a real app: a page in a real web view calls the
// app's commands through the framework, under the app's own grants, and gets
// their answers, their argument errors and their channel messages.
#include "main/invoke_handler.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "app/app.h"
#include "app_shell/commands.h"
#include "framework/app.h"
#include "grants/grants.h"
#include "dispatch/tests/pool.h"
#include "platform/appkit/run_loop.h"

namespace {

using namespace std::chrono_literals;
using desktop_main::Caller;
using desktop_main::Channel;

// Serves one page and its script from memory; every other path is reported as not found.
class PageFiles : public framework::assets::Assets {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    // The script is a file of its own because the context's policy, `default-src 'self'`, blocks
    // inline scripts.
    if (key == "/term.html")
      return R"(<!doctype html><html><head><script src="./term.js"></script></head></html>)";
    if (key == "/term.js") return kScript;
    return std::nullopt;
  }
  const framework::assets::CspHashes& csp_hashes() const override { return hashes_; }

 private:
  // Each answer, error and channel message lands in `window.seen`.
  static constexpr const char* kScript = R"JS(
window.seen = [];
const fw = window.__FRAMEWORK__;
const note = (x) => window.seen.push(x);
window.call = (cmd, args) => fw.invoke(cmd, args).then((v) => note('ok ' + cmd + ' ' + JSON.stringify(v)), (e) => note('err ' + cmd + ' ' + e));
window.channel = (name) => '__CHANNEL__:' + fw.transformCallback((m) => note(name + ' ' + JSON.stringify(m.message)));
note('ready');
)JS";
  framework::assets::CspHashes hashes_;
};

// Set once in `SetUpTestSuite`, before any fixture and its pool exist, and only read afterwards by
// the bodies below.
std::thread::id g_main_thread;

// The card terminal's commands, as far as this test needs them.
std::string term_write(const Caller& caller, const std::string& data) {
  if (std::this_thread::get_id() != g_main_thread) return "off the event-loop thread";
  return caller.webview + " wrote " + data;
}
// The mirror of `term_write`: this one must run away from the event loop's thread. The page calls
// it with no arguments, which the optional flag allows.
base::Result<bool> term_copy(const Caller&, const std::optional<bool>&) {
  if (std::this_thread::get_id() == g_main_thread) return base::fail("on the event-loop thread");
  return true;
}
// Sends on both channels before it returns, so the page gets messages from a command that has not
// answered yet.
nlohmann::json term_attach(const Caller&, Channel frames, Channel msgs) {
  frames.send({{"rows", 2}});
  msgs.send("attached");
  return {{"card", "c1"}, {"cols", 80}};
}
// Bound only for its `app::App&` parameter: with no app managed, the call fails before this body
// is reached.
void term_resize(const Caller&, app::App&, std::uint16_t, std::uint16_t) {}

class InvokeHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    g_main_thread = std::this_thread::get_id();
  }

  // `kept_open` is left unbound on purpose, since a test needs a command that is granted but has
  // no body. The grants are the app's own, so what a page may call here is what it may call in the
  // app.
  void SetUp() override {
    desktop_main::Bodies bodies;
    bodies.bind<"term_write", &term_write>();
    bodies.bind<"term_copy", &term_copy>();
    bodies.bind<"term_attach", &term_attach>();
    bodies.bind<"term_resize", &term_resize>();
    bodies.bind<"screen_state", &app_shell::screen_state>();
    dispatcher_ = std::make_unique<desktop_main::Dispatcher>(bodies, runtime_);

    framework::Context context;
    context.manifests = grants::manifests();
    auto resolved = grants::resolved();
    ASSERT_TRUE(resolved) << resolved.error();
    context.resolved = *resolved;
    context.assets = std::make_shared<PageFiles>();
    context.csp = "default-src 'self'";
    // The handler reaches `dispatcher_` and `managed_` through `this` on each page call, so both
    // must exist for as long as the framework app can deliver one.
    auto app = framework::App::build(std::move(context), [this](const framework::Invoke& call) {
      return desktop_main::invoke_handler(*dispatcher_, managed_, call);
    });
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
    app_->attach_for_tests();
  }
  // Ends the framework app first, while the dispatcher and the managed state its handler uses are
  // still there.
  void TearDown() override { app_.reset(); }

  // Turns the event loop on the test's own thread, without which the web view's replies would not
  // arrive. The last look at `done` decides the result, even when time has run out.
  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }
  // Evaluations made before the page's first commit get no answer, so ask again.
  std::vector<std::string> seen(const std::string& label) {
    // At most 40 tries of 500 ms, about 20 seconds, and then an empty list.
    for (int tries = 0; tries < 40; ++tries) {
      // Shared with the callback, so a reply that comes after its try was given up still has
      // somewhere to write.
      auto out = std::make_shared<std::optional<std::string>>();
      EXPECT_TRUE(app_->webview(label)->eval("JSON.stringify(window.seen || [])",
                                             [out](std::string json) { *out = json; }));
      if (!pump_until([&] { return out->has_value(); }, 500ms)) continue;
      // The result is JSON twice over: the script returns a JSON text, and `eval` hands that
      // string back as JSON, so `["ready"]` arrives as `"[\"ready\"]"`. Bad input gives a
      // discarded value instead of an exception and leads to another try.
      auto outer = nlohmann::json::parse(**out, nullptr, false);
      if (outer.is_string())
        outer = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
      if (outer.is_array()) return outer.get<std::vector<std::string>>();
    }
    return {};
  }
  // Looks for the exact line anywhere in the list, because answers from different threads may land
  // in any order.
  bool saw(const std::string& label, const std::string& line) {
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      auto s = seen(label);
      if (std::find(s.begin(), s.end(), line) != s.end()) return true;
    }
    ADD_FAILURE() << label << " never saw: " << line;
    return false;
  }
  // The added `; 0` makes the script end in a plain number instead of the promise `call` returns.
  // This waits for the script only; the commands' answers come later and are awaited with `saw`.
  void run(const std::string& label, const std::string& script) {
    auto done = std::make_shared<bool>(false);
    ASSERT_TRUE(app_->webview(label)->eval(script + "; 0", [done](std::string) { *done = true; }));
    ASSERT_TRUE(pump_until([&] { return *done; }, 10s));
  }

  // Declared before the dispatcher that uses it, so it is destroyed after it.
  dispatch_test::Pool runtime_{2};
  std::unique_ptr<desktop_main::Dispatcher> dispatcher_;
  std::shared_ptr<desktop_main::Managed> managed_ = std::make_shared<desktop_main::Managed>();
  std::shared_ptr<framework::App> app_;
};

TEST_F(InvokeHandlerTest, ATerminalPageGetsEveryAnswerThroughTheFramework) {
  // The window is "main" but the web view is "card-term". The grants go by the view:
  // `screen_state` is refused here and allowed to the view "main" in the next test.
  ASSERT_TRUE(
      app_->create_window({.label = "main", .title = "Ombrel"},
                          {.label = "card-term", .url = framework::App::page_url("term.html")}));
  // `call` and `channel` exist only once the page's script has run, and "ready" is its last step.
  ASSERT_TRUE(saw("card-term", "ready"));
  run("card-term",
      "call('term_write', {data: 'ls'}); call('term_copy');"
      "call('term_attach', {frames: channel('frames'), msgs: channel('msgs')});"
      "call('term_attach', {frames: 'frames', msgs: channel('msgs')});"
      "call('term_write', {data: 7}); call('term_resize', {cols: 80, rows: 24});"
      "call('kept_open', {cols: 80, rows: 24}); call('screen_state')");
  // Sync on the loop's thread, async on the run-time's.
  EXPECT_TRUE(saw("card-term", "ok term_write \"card-term wrote ls\""));
  EXPECT_TRUE(saw("card-term", "ok term_copy true"));
  EXPECT_TRUE(saw("card-term", "ok term_attach {\"card\":\"c1\",\"cols\":80}"));
  EXPECT_TRUE(saw("card-term", "frames {\"rows\":2}"));
  EXPECT_TRUE(saw("card-term", "msgs \"attached\""));
  // The bare name `frames` lacks the channel prefix, so the call fails while its arguments are
  // read.
  EXPECT_TRUE(saw("card-term",
                  "err term_attach invalid channel value `frames`, expected a string in the "
                  "`__CHANNEL__:ID` format"));
  EXPECT_TRUE(
      saw("card-term",
          "err term_write invalid args `data` for command `term_write`: invalid type: integer `7`, "
          "expected a string"));
  EXPECT_TRUE(saw(
      "card-term",
      "err term_resize state not managed for field `app` on command `term_resize`. You must call "
      "`.manage()` before using this command"));
  // Granted but not bound yet; and not granted to this page at all.
  EXPECT_TRUE(saw("card-term", "err kept_open Command kept_open not found"));
  EXPECT_TRUE(saw("card-term", "err screen_state Command screen_state not allowed by ACL"));
}

// The own screens' `screen_state` answer is the screen's own form, byte for
// byte: "screen" first, then the variant's fields in their order.
TEST_F(InvokeHandlerTest, TheScreenStateAnswerKeepsTheScreensKeyOrder) {
  char tmpl[] = "/tmp/ombrel-invoke-XXXXXX";
  const std::filesystem::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<nlohmann::json>{});
  app->set_screen(
      app::screen::Where{.address = "https://box.example", .error = std::nullopt, .adding = true});
  // Must come before the page's call, which would otherwise fail for want of a managed app.
  managed_->manage(app);
  ASSERT_TRUE(app_->create_window({.label = "main", .title = "Ombrel"},
                                  {.label = "main", .url = framework::App::page_url("term.html")}));
  ASSERT_TRUE(saw("main", "ready"));
  run("main", "call('screen_state')");
  // Compared as text because parsed JSON would hide the order. A plain `nlohmann::json` object
  // sorts its keys and would put "address" first.
  EXPECT_TRUE(saw("main", R"(ok screen_state {"screen":"where","address":"https://box.example",)"
                          R"("error":null,"changing":false,"adding":true,"hosted":false})"));
  std::filesystem::remove_all(root);
}

}  // namespace
