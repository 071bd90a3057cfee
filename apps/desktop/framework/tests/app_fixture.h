#pragma once
// A real app for the framework's tests: labelled windows whose pages come
// from an in-memory page table through the page scheme, on the loop driven
// turn by turn. The page records what it learns in `window.seen`.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/acl/manifests.h"
#include "framework/app.h"
#include "platform/appkit/run_loop.h"

namespace framework_test {

using namespace std::chrono_literals;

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
const char* const kPage =
    R"(<!doctype html><html><head><script src="./page.js"></script></head><body><div id="root"></div><script>window.inlineRan = true;</script></body></html>)";
const char* const kScript = R"JS(
window.seen = [];
const fw = window.__FRAMEWORK__;
const note = (x) => window.seen.push(x);
window.call = (cmd, args) => fw.invoke(cmd, args).then((v) => note('ok ' + cmd + ' ' + JSON.stringify(v)), (e) => note('err ' + cmd + ' ' + e));
window.listen = (name) => { const h = fw.transformCallback((e) => note('event ' + e.event + ' ' + JSON.stringify(e.payload))); return window.call('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: h }); };
window.channel = () => { const id = fw.transformCallback((m) => note('chan ' + (m.message instanceof ArrayBuffer ? 'bytes' + m.message.byteLength : JSON.stringify(m.message)) + ' #' + m.index)); return '__CHANNEL__:' + id; };
window.frames = () => { window.got = []; const id = fw.transformCallback((m) => window.got.push(m.end ? 'end' : typeof m.message === 'string' ? [m.index, m.message] : [m.index, m.message.byteLength, new Uint8Array(m.message)[0]])); return '__CHANNEL__:' + id; };
note('labels ' + fw.metadata.currentWindow.label + '/' + fw.metadata.currentWebview.label);
)JS";

// The test app's context: its page table, grants for the web views "main"
// (the app's commands, listening, the window group's defaults and its
// actions) and "side", and the framework's manifests.
inline framework::Context test_context() {
  framework::Context context;
  context.manifests = framework::framework_manifests();
  context.manifests[framework::acl::kAppManifest] =
      framework::command_manifest({"greet", "ordered", "fail", "stream", "unanswered"});
  auto resolved = framework::acl::resolve(
      context.manifests,
      {
          {.identifier = "main-page",
           .webviews = {"main"},
           .permissions = {"allow-greet", "allow-ordered", "allow-fail", "allow-stream",
                           "allow-unanswered", "core:event:allow-listen",
                           "core:event:allow-unlisten", "core:window:default",
                           "core:window:allow-set-title", "core:window:allow-start-dragging"}},
          {.identifier = "side-page",
           .webviews = {"side"},
           .permissions = {"allow-stream", "core:event:allow-listen"}},
      });
  EXPECT_TRUE(resolved) << resolved.error();
  if (resolved) context.resolved = *resolved;
  context.assets = std::make_shared<MapAssets>(
      std::map<std::string, std::string>{{"/index.html", kPage}, {"/page.js", kScript}});
  context.csp = "default-src 'self'; connect-src 'self' ws: wss:";
  context.package = {"Tester", "1.2.3"};
  return context;
}

class AppTest : public ::testing::Test {
 protected:
  // A value whose keys are not in sorted order, as the "ordered" command answers.
  static nlohmann::ordered_json ordered() {
    return {{"zeta", 1}, {"alpha", {true, nullptr}}, {"s", "\u00e9\n"}};
  }
  // What the app under test gets besides the dispatcher.
  virtual void add_hooks(framework::Hooks&) {}
  // The plug-ins it is built with.
  virtual std::vector<std::unique_ptr<framework::Plugin>> plugins() { return {}; }

  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    framework::Hooks hooks;
    add_hooks(hooks);
    hooks.invoke = [this](const framework::Invoke& call) {
      calls_.push_back(call.command + "@" + call.webview_label);
      if (call.command == "greet")
        call.resolve({{"hello", call.args.value("name", "")}});
      else if (call.command == "ordered")
        call.resolve_text(base::JsonText(ordered()));
      else if (call.command == "fail")
        call.reject("That did not work.");
      else if (call.command == "stream")
        channels_.push_back(*call.channel("on"));
      else if (call.command == "unanswered")
        held_.push_back(call);
      else
        return false;
      return true;
    };
    auto app = framework::App::build(test_context(), std::move(hooks), plugins());
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
    app_->attach_for_tests();
  }
  void TearDown() override { app_.reset(); }

  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }
  // The test page's web view, counting its finished loads and keeping every
  // page-load event with its address.
  framework::WebviewOptions page(const std::string& label,
                                 std::optional<framework::Rect> bounds = std::nullopt) {
    return {.label = label,
            .url = framework::App::page_url("index.html"),
            .bounds = bounds,
            .on_page_load = [this, label](framework::PageLoad load, const std::string& url) {
              page_loads_[label].emplace_back(load, url);
              if (load == framework::PageLoad::Finished) ++loads_[label];
            }};
  }
  // Scripts run once the page has loaded; the answer may take long on a busy machine.
  std::string eval(const std::string& label, const std::string& script) {
    if (!pump_until([&] { return loads_[label] > 0; }, 60s))
      ADD_FAILURE() << label << " never loaded";
    auto out = std::make_shared<std::optional<std::string>>();
    EXPECT_TRUE(app_->webview(label)->eval(script, [out](std::string json) { *out = json; }));
    if (pump_until([&] { return out->has_value(); }, 60s)) return **out;
    ADD_FAILURE() << "no answer from " << label;
    return "<none>";
  }
  std::map<std::string, int> loads_;
  std::map<std::string, std::vector<std::pair<framework::PageLoad, std::string>>> page_loads_;
  std::vector<std::string> seen(const std::string& label) {
    auto text = eval(label, "JSON.stringify(window.seen || [])");
    auto outer = nlohmann::json::parse(text, nullptr, false);
    if (outer.is_string()) outer = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
    return outer.is_array() ? outer.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  bool saw(const std::string& label, const std::string& line) {
    return pump_until(
        [&] {
          auto s = seen(label);
          return std::find(s.begin(), s.end(), line) != s.end();
        },
        10s);
  }
  void open_main() {
    ASSERT_TRUE(app_->create_window({.label = "main", .title = "Main"}, page("main")));
    ASSERT_TRUE(saw("main", "labels main/main"));
  }

  std::shared_ptr<framework::App> app_;
  std::vector<std::string> calls_;
  std::vector<framework::Channel> channels_;
  std::vector<framework::Invoke> held_;  // calls answered later, or never
};

}  // namespace framework_test
