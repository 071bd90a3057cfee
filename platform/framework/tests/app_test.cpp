// A real app: labelled windows whose pages come from an in-memory page table
// through the page scheme, call commands, listen to events and open channels.
#include "platform/framework/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/appkit/application.h"
#include "platform/framework/manifests.h"
#include "tessin/event_loop.h"

namespace {

using namespace std::chrono_literals;

// Serves pages from a map whose keys are exact paths with their leading slash, such as
// /index.html; an unlisted key gives nullopt. The hashes stay as default-built, so no inline
// script is listed by its hash.
class MapAssets : public framework::assets::Assets {
 public:
  explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::string> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  const framework::assets::CspHashes& csp_hashes() const override { return hashes_; }

 private:
  std::map<std::string, std::string> files_;
  framework::assets::CspHashes hashes_;
};

// The page records what it learns in `window.seen`, read back by evaluation.
const char* const kPage = R"(<!doctype html><html><head><script src="./page.js"></script></head><body><div id="root"></div><script>window.inlineRan = true;</script></body></html>)";
// The helpers the tests drive the page with. Each outcome becomes one line in window.seen, such as
// ok greet {"hello":"Ann"} or err fail followed by the reason, and the tests compare whole lines.
// The labels line is noted last, so once it is seen the helpers exist too.
const char* const kScript = R"JS(
window.seen = [];
const fw = window.__FRAMEWORK__;
const note = (x) => window.seen.push(x);
window.call = (cmd, args) => fw.invoke(cmd, args).then((v) => note('ok ' + cmd + ' ' + JSON.stringify(v)), (e) => note('err ' + cmd + ' ' + e));
window.listen = (name) => { const h = fw.transformCallback((e) => note('event ' + e.event + ' ' + JSON.stringify(e.payload))); return window.call('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: h }); };
window.channel = () => { const id = fw.transformCallback((m) => note('chan ' + (m.message instanceof ArrayBuffer ? 'bytes' + m.message.byteLength : JSON.stringify(m.message)) + ' #' + m.index)); return '__CHANNEL__:' + id; };
note('labels ' + fw.metadata.currentWindow.label + '/' + fw.metadata.currentWebview.label);
)JS";

// Builds a fresh app for each test, with one dispatcher that records what reaches it in calls_ and
// channels_. Tests act on a page through eval and wait with saw, both of which run the GLib main
// loop from the test's own thread, so nothing may block that thread for long.
class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // Made once for the whole suite and never deleted, so it outlives every app the tests build.
    static auto* loop = new tessin::event_loop::EventLoop<int>();
    loop->install_for_tests([](auto, auto&, tessin::event_loop::ControlFlow& cf) { cf = tessin::event_loop::ControlFlow::poll(); });
    appkit::Application::shared().delegate()->did_finish_launching();
  }

  void SetUp() override {
    framework::Context context;
    context.manifests = framework::framework_manifests();
    // Declares the app's own commands. A name left out here, such as secret_thing, is unknown to
    // the access rules, while unanswered is declared and granted but refused by the dispatcher
    // itself.
    context.manifests[framework::acl::kAppManifest] = framework::command_manifest({"greet", "fail", "stream", "unanswered"});
    // The two grants differ on purpose: main may call all four commands and read window state,
    // side may only stream and listen.
    auto resolved = framework::acl::resolve(context.manifests, {
        {.identifier = "main-page", .webviews = {"main"},
         .permissions = {"allow-greet", "allow-fail", "allow-stream", "allow-unanswered", "core:event:allow-listen", "core:window:default"}},
        {.identifier = "side-page", .webviews = {"side"}, .permissions = {"allow-stream", "core:event:allow-listen"}},
    });
    ASSERT_TRUE(resolved) << resolved.error();
    context.resolved = *resolved;
    context.assets = std::make_shared<MapAssets>(std::map<std::string, std::string>{{"/index.html", kPage}, {"/page.js", kScript}});
    context.csp = "default-src 'self'; connect-src 'self' ws: wss:";
    context.package = {"Tester", "1.2.3"};
    // The handler captures the fixture, which is why TearDown drops the app before the recorded
    // calls and channels go.
    auto app = framework::App::build(std::move(context), [this](const framework::Invoke& call) {
      // Recorded before the command is looked at, so a call that is then turned down still shows
      // in calls_.
      calls_.push_back(call.command + "@" + call.webview_label);
      if (call.command == "greet") call.resolve({{"hello", call.args.value("name", "")}});
      else if (call.command == "fail") call.reject("That did not work.");
      else if (call.command == "stream") channels_.push_back(*call.channel("on"));
      else return false;
      // True means the call was taken, even if its answer comes later or not at all; false makes
      // the page see a not found error.
      return true;
    });
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
  }
  void TearDown() override { app_.reset(); }

  // Runs the main loop without blocking and sleeps 1 ms when it is idle. The limit is checked only
  // between calls of done, so a slow predicate can overrun it. A predicate that stays false simply
  // pumps for the whole limit, which the tests use as a timed wait.
  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    return done();
  }
  // Evaluations made before the page's first commit get no answer, so ask again.
  std::string eval(const std::string& label, const std::string& script) {
    auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      // Each try has its own shared slot, so an answer that comes after its 500 ms still has
      // somewhere valid to write. The script may run again on the next try, so scripts with side
      // effects are sent only after the page's labels line was seen.
      auto out = std::make_shared<std::optional<std::string>>();
      EXPECT_TRUE(app_->webview(label)->evaluate_script_with_callback(script, [out](std::string json) { *out = json; }));
      if (pump_until([&] { return out->has_value(); }, 500ms)) return **out;
    }
    ADD_FAILURE() << "no answer from " << label;
    return "<none>";
  }
  std::vector<std::string> seen(const std::string& label) {
    auto text = eval(label, "JSON.stringify(window.seen || [])");
    auto outer = nlohmann::json::parse(text, nullptr, false);
    if (outer.is_string()) outer = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
    return outer.is_array() ? outer.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  bool saw(const std::string& label, const std::string& line) {
    // Each check evaluates script in the page and so pumps the loop again inside this one.
    return pump_until([&] {
      auto s = seen(label);
      return std::find(s.begin(), s.end(), line) != s.end();
    }, 10s);
  }
  void open_main() {
    ASSERT_TRUE(app_->create_window({.label = "main", .title = "Main"}, {.label = "main", .url = framework::App::page_url("index.html")}));
    // Gives the page two seconds to load before the first evaluation asks it anything.
    pump_until([] { return false; }, 2s);
    ASSERT_TRUE(saw("main", "labels main/main"));
  }

  std::shared_ptr<framework::App> app_;
  std::vector<std::string> calls_;
  std::vector<framework::Channel> channels_;
};

TEST_F(AppTest, PageCallsCommandsAndGetsAnswersOrErrors) {
  open_main();
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(app_->webview("main")->webview())))), std::string("Main"));
  // call returns a promise, so the closing 0 gives the evaluation a plain number as its result.
  eval("main", "call('greet', {name: 'Ann'}); call('fail'); call('secret_thing'); call('unanswered');"
               "call('plugin:window|close', {label: 'main'}); call('plugin:event|emit', {event: 'x'});"
               "call('plugin:window|title', {label: 'main'}); call('plugin:window|title', {label: 'other'}); 0");
  EXPECT_TRUE(saw("main", "ok greet {\"hello\":\"Ann\"}"));
  EXPECT_TRUE(saw("main", "err fail That did not work."));
  EXPECT_TRUE(saw("main", "err secret_thing Command secret_thing not found"));
  EXPECT_TRUE(saw("main", "err unanswered Command unanswered not found"));
  // The window grant covers title but not close, and the event grant covers listen but not emit.
  EXPECT_TRUE(saw("main", "err plugin:window|close Command plugin:window|close not allowed by ACL"));
  EXPECT_TRUE(saw("main", "err plugin:event|emit Command plugin:event|emit not allowed by ACL"));
  EXPECT_TRUE(saw("main", "ok plugin:window|title \"Main\""));
  // The command is granted, so this error comes from looking up the window and not from the access
  // rules.
  EXPECT_TRUE(saw("main", "err plugin:window|title Window other not found"));
  // Refused calls never reached the dispatcher.
  EXPECT_EQ(calls_, (std::vector<std::string>{"greet@main", "fail@main", "unanswered@main"}));
}

TEST_F(AppTest, PagesAreServedWithThePolicy) {
  open_main();
  // The page's own script ran; its inline script is refused by the policy.
  EXPECT_EQ(eval("main", "String(window.inlineRan)"), "\"undefined\"");
  EXPECT_EQ(eval("main", "location.origin === 'null' ? location.href.slice(0, 15) : location.origin"), "\"app://localhost\"");
}

TEST_F(AppTest, EventsReachListeningPagesOfTheChosenViews) {
  open_main();
  ASSERT_TRUE(app_->add_webview("main", {.label = "side", .url = framework::App::page_url("index.html"),
                                         .bounds = vorl::Rect{vorl::LogicalPosition{0, 0}, vorl::LogicalSize{200, 200}}}));
  ASSERT_TRUE(saw("side", "labels main/side"));
  eval("main", "listen('app:ping'); 0");
  eval("side", "listen('app:ping'); 0");
  // The answers are listener ids from one count shared by both views: main gets 1 and side gets 2.
  ASSERT_TRUE(saw("main", "ok plugin:event|listen 1"));
  ASSERT_TRUE(saw("side", "ok plugin:event|listen 2"));
  app_->emit("app:ping", {{"n", 1}});
  EXPECT_TRUE(saw("main", "event app:ping {\"n\":1}"));
  EXPECT_TRUE(saw("side", "event app:ping {\"n\":1}"));
  app_->emit_to("side", "app:ping", 2);
  EXPECT_TRUE(saw("side", "event app:ping 2"));
  app_->emit("app:other", 3);
  // Nothing can be waited for when no event should come, so a stray one gets 300 ms to show up.
  pump_until([] { return false; }, 300ms);
  auto main_seen = seen("main");
  // Only the first ping counts for main: the second was sent to side alone, and nobody listens to
  // app:other.
  EXPECT_EQ(std::count_if(main_seen.begin(), main_seen.end(), [](auto& s) { return s.starts_with("event"); }), 1);
}

TEST_F(AppTest, ChannelsCarryMessagesToTheViewThatOpenedThemOnly) {
  open_main();
  ASSERT_TRUE(app_->add_webview("main", {.label = "side", .url = framework::App::page_url("index.html"),
                                         .bounds = vorl::Rect{vorl::LogicalPosition{0, 0}, vorl::LogicalSize{200, 200}}}));
  ASSERT_TRUE(saw("side", "labels main/side"));
  // Both pages register their first callback under their own numbers; the
  // side page names the main page's channel number as if it were its own.
  auto main_ref = nlohmann::json::parse(eval("main", "window.ref = channel(); window.ref")).get<std::string>();
  eval("side", "call('stream', {on: " + nlohmann::json(main_ref).dump() + "}); 0");
  ASSERT_TRUE(pump_until([&] { return channels_.size() == 1; }));
  // The channel belongs to the view that made the call, not to the page whose number it names.
  EXPECT_EQ(channels_[0].webview_label(), "side");
  channels_[0].send("for side");
  eval("main", "call('stream', {on: window.ref}); 0");
  ASSERT_TRUE(pump_until([&] { return channels_.size() == 2; }));
  // Sending from another thread must work too. The text is built with its length because its first
  // byte is zero, which would otherwise end it at once.
  std::thread([c = channels_[1]]() mutable {
    c.send({{"a", 1}});
    c.send_bytes(std::string("\0\1\2", 3));
  }).join();
  // The index counts per channel, so main's first message is #0 although the side channel has sent
  // one already.
  EXPECT_TRUE(saw("main", "chan {\"a\":1} #0"));
  EXPECT_TRUE(saw("main", "chan bytes3 #1"));
  auto main_seen = seen("main");
  EXPECT_EQ(std::count(main_seen.begin(), main_seen.end(), "chan \"for side\" #0"), 0);
  // A channel to a web view that is gone delivers nowhere, even to a new view of that label.
  ASSERT_TRUE(app_->close_webview("side"));
  ASSERT_TRUE(app_->add_webview("main", {.label = "side", .url = framework::App::page_url("index.html"),
                                         .bounds = vorl::Rect{vorl::LogicalPosition{0, 0}, vorl::LogicalSize{200, 200}}}));
  ASSERT_TRUE(saw("side", "labels main/side"));
  // Two callbacks are registered so that a number the old channel may carry has a handler ready in
  // the new page; the late message would then be seen if it were delivered.
  eval("side", "channel(); channel(); 0");
  channels_[0].send("late");
  pump_until([] { return false; }, 300ms);
  auto side_seen = seen("side");
  EXPECT_EQ(std::count_if(side_seen.begin(), side_seen.end(), [](auto& s) { return s.starts_with("chan"); }), 0);
}

}  // namespace
