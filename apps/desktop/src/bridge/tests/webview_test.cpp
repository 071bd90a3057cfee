// The guard decision through real web views under the test's X server:
// server pages loaded from loopback servers call the app's real command
// bodies through the framework, its command authority, the run-time grant
// and the origin check, and the answers and log lines are read back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "base/url.h"
#include "bridge/allow.h"
#include "bridge/checked.h"
#include "bridge/tests/page_context.h"
#include "dispatch/tests/pool.h"
#include "fakes/server/server.h"
#include "framework/app.h"
#include "main/bodies.h"
#include "main/invoke_handler.h"
#include "ombrels/tests/temp_app.h"
#include "platform/appkit/run_loop.h"

namespace {

using namespace std::chrono_literals;

// Every call's answer lands in `window.seen`; `call` is what the test runs.
const char* const kScript = R"(
window.seen = [];
window.call = (cmd, args) => window.__FRAMEWORK__.invoke(cmd, args).then(
  (v) => window.seen.push('ok ' + JSON.stringify(v)), (e) => window.seen.push('err ' + e));
window.addEventListener('message', (e) => { if (e.data === 'posted') window.seen.push('posted'); });
window.seen.push('ready');
)";

// A sub-frame posts a call the way the top page's bridge does, then tells
// its parent it has.
const char* const kFrame = R"(<!doctype html><html><body><script>
window.postMessage({ __vorl_ipc__: JSON.stringify({ cmd: 'log_page_error', callback: 1, error: 2,
  payload: { text: 'from the sub-frame' } }) }, '*');
window.parent.postMessage('posted', '*');
</script></body></html>)";

std::string page(const std::string& frame = "") {
  return std::string("<!doctype html><html><body><script src=\"./page.js\"></script>") +
         (frame.empty() ? "" : "<iframe src=\"" + frame + "\"></iframe>") + "</body></html>";
}

// A loopback server whose port is a prefix of another one's: the look-alike
// origin "http://127.0.0.1:PPPP1" shares every character of "…:PPPP".
std::pair<std::unique_ptr<fakes::Server>, std::unique_ptr<fakes::Server>> look_alike_pair() {
  for (int port = 5301; port < 6500; port += 7) {
    try {
      auto a = std::make_unique<fakes::Server>(fakes::Server::Scheme::Http, port);
      auto b = std::make_unique<fakes::Server>(fakes::Server::Scheme::Http, port * 10 + 1);
      return {std::move(a), std::move(b)};
    } catch (const std::exception&) {
    }
  }
  return {};
}

class GuardsInWebViews : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    std::tie(chosen_, look_alike_) = look_alike_pair();
    ASSERT_TRUE(chosen_ && look_alike_) << "no free pair of ports";
    for (auto* s : {chosen_.get(), look_alike_.get(), &held_, &gone_, &other_}) {
      s->serve("/page.html", page(), 200, "text/html");
      s->serve("/page.js", kScript, 200, "text/javascript");
    }
    other_.serve("/framed.html", page(chosen_->origin() + "/frame.html"), 200, "text/html");
    chosen_->serve("/framed.html", page(other_.origin() + "/frame.html"), 200, "text/html");
    for (auto* s : {chosen_.get(), &other_}) s->serve("/frame.html", kFrame, 200, "text/html");

    auto context = bridge_test::page_context(std::make_shared<OwnPages>());
    ASSERT_TRUE(context) << context.error();
    auto handle = framework::App::build(
        std::move(*context), bridge::checked([this](const framework::Invoke& call) {
          return desktop_main::invoke_handler(dispatcher_, managed_, call);
        }));
    ASSERT_TRUE(handle) << handle.error();
    handle_ = *handle;
    handle_->attach_for_tests();

    app_ = std::make_shared<app::App>(
        app::Facts{.handle = handle_,
                   .home = temp_.root / ".ombrel",
                   .data_dir = temp_.root / "data",
                   .log_file = temp_.root / "logs" / "ombrel-app.log",
                   .version = "1.4.0",
                   .build = "1.4.0 (2026-12-01, abcdef1)"},
        std::vector<nlohmann::json>{});
    managed_->manage(app_);
    app_->set_origin(chosen_->origin());
    app_->others.with([&](std::vector<app::Other>& others) {
      others.push_back({std::nullopt, held_.origin(), "Held", temp_.keeper(temp_.root / "h")});
    });
    // The removed server keeps its grant until the app ends.
    for (auto* s : {chosen_.get(), &held_, &gone_}) bridge::allow_server(*app_, s->origin());
  }
  void TearDown() override {
    for (const auto& label : handle_->window_labels()) {
      (void)handle_->close_window(label);
    }
    managed_->manage(nullptr);
    app_.reset();
    handle_.reset();
  }

  struct OwnPages : framework::assets::Assets {
    std::optional<std::string> get(std::string_view key) const override {
      if (key == "/index.html") return page();
      if (key == "/page.js") return kScript;
      return std::nullopt;
    }
    const framework::assets::CspHashes& csp_hashes() const override { return hashes; }
    framework::assets::CspHashes hashes;
  };

  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }

  // The lines of the page in `label`; none while it shows another address.
  std::vector<std::string> seen(const std::string& label) {
    auto out = std::make_shared<std::optional<std::string>>();
    auto view = handle_->webview(label);
    const std::string& at = showing_[label];
    if (!view || !view->eval("JSON.stringify(location.href === " + nlohmann::json(at).dump() +
                                 " && window.seen || [])",
                             [out](std::string json) { *out = json; }))
      return {};
    if (!pump_until([&] { return out->has_value(); }, 2s)) return {};
    auto outer = nlohmann::json::parse(**out, nullptr, false);
    if (outer.is_string()) outer = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
    return outer.is_array() ? outer.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  // The page's lines once it has `count` of them.
  std::vector<std::string> wait_for(const std::string& label, std::size_t count) {
    std::vector<std::string> lines;
    pump_until([&] { return (lines = seen(label)).size() >= count; }, 30s);
    return lines;
  }
  // Opens window `label` (its web view under the same label) at `url`, as
  // the app's window builder does: each page load records its origin.
  // A window already open moves to `url` instead.
  void open(const std::string& label, const std::string& url) {
    showing_[label] = url;
    if (auto view = handle_->webview(label)) {
      ASSERT_TRUE(view->load_url(url));
      ASSERT_FALSE(wait_for(label, 1).empty()) << label << " never loaded " << url;
      return;
    }
    framework::WebviewOptions view{
        .label = label, .url = url, .on_page_load = [this, label](framework::PageLoad load, const std::string& at) {
          if (load == framework::PageLoad::Committed) record(label, at);
        }};
    ASSERT_TRUE(handle_->create_window({.label = label, .title = label}, view));
    auto lines = wait_for(label, 1);
    ASSERT_FALSE(lines.empty()) << label << " never loaded " << url;
  }
  void record(const std::string& label, const std::string& url) {
    auto parsed = base::Url::parse(url);
    app_->committed.with([&](auto& map) { map[label] = parsed ? parsed->origin() : "null"; });
  }
  void run(const std::string& label, const std::string& script) {
    auto done = std::make_shared<bool>(false);
    ASSERT_TRUE(handle_->webview(label)->eval(script + "; 0", [done](std::string) { *done = true; }));
    ASSERT_TRUE(pump_until([&] { return *done; }, 10s));
  }
  // The answer of one call made by the page in `label`.
  std::string answer(const std::string& label, const std::string& script) {
    std::size_t before = seen(label).size();
    run(label, script);
    auto lines = wait_for(label, before + 1);
    return lines.size() > before ? lines[before] : "<no answer>";
  }

  ombrels_test::TempApp temp_;
  std::unique_ptr<fakes::Server> chosen_, look_alike_;
  fakes::Server held_{fakes::Server::Scheme::Http}, gone_{fakes::Server::Scheme::Http},
      other_{fakes::Server::Scheme::Http};
  dispatch_test::Pool pool_{2};
  desktop_main::Bodies bodies_ = desktop_main::bodies();
  desktop_main::Dispatcher dispatcher_{bodies_, pool_};
  std::shared_ptr<desktop_main::Managed> managed_ = std::make_shared<desktop_main::Managed>();
  std::shared_ptr<framework::App> handle_;
  std::shared_ptr<app::App> app_;
  std::map<std::string, std::string> showing_;  // the address each window was sent to
};

TEST_F(GuardsInWebViews, DecisionTable) {
  const std::string not_ours = "err Only your Ombrel's own page may ask this.";
  const std::string not_granted = "err Command log_page_error not allowed by ACL";
  struct Row {
    std::string window;
    std::string url;
    std::string answer;
    bool logged;
  };
  const Row rows[] = {
      {"main", chosen_->origin() + "/page.html", "ok null", true},
      {"page-1", chosen_->origin() + "/page.html", "ok null", true},
      {"door", chosen_->origin() + "/page.html", "ok null", true},
      {"meters", chosen_->origin() + "/page.html", "ok null", true},
      {"main", held_.origin() + "/page.html", "ok null", true},
      {"meters", held_.origin() + "/page.html", not_ours, false},
      {"main", look_alike_->origin() + "/page.html", not_granted, false},
      {"main", other_.origin() + "/page.html", not_granted, false},
      {"main", gone_.origin() + "/page.html", not_ours, false},
      {"update", chosen_->origin() + "/page.html", not_granted, false},
      {"main", framework::App::page_url("index.html"), not_granted, false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.window + " at " + r.url);
    const std::string marker = "row " + std::to_string(++n);
    open(r.window, r.url);
    EXPECT_EQ(answer(r.window, "call('log_page_error', {text: '" + marker + "'})"), r.answer);
    bool logged = temp_.log().find("page error (" + r.window + "): " + marker + "\n") !=
                  std::string::npos;
    EXPECT_EQ(logged, r.logged) << temp_.log();
  }
  EXPECT_EQ(look_alike_->origin().substr(0, chosen_->origin().size()), chosen_->origin());
}

TEST_F(GuardsInWebViews, OwnScreensCountsAndFacts) {
  open("main", framework::App::page_url("index.html"));
  auto facts = answer("main", "call('app_info')");
  ASSERT_TRUE(facts.starts_with("ok {")) << facts;
  auto json = nlohmann::json::parse(facts.substr(3));
  EXPECT_EQ(json["system"], "linux");
  EXPECT_EQ(json["server"], chosen_->origin());
  EXPECT_EQ(answer("main", "call('set_count', {count: 3})"),
            "err Command set_count not allowed by ACL");

  open("main", chosen_->origin() + "/page.html");
  EXPECT_EQ(answer("main", "call('set_count', {count: 12000})"), "ok null");
  EXPECT_EQ(app_->count, 9999u);
  EXPECT_EQ(answer("main", "call('app_info')").substr(0, 4), "ok {");
}

TEST_F(GuardsInWebViews, ASubFrameNeverCountsAsItsTopPage) {
  // A granted server's page inside another origin's page, and another
  // origin's page inside a granted server's page.
  for (const auto* top : {&other_, chosen_.get()}) {
    SCOPED_TRACE(top->origin());
    open("main", top->origin() + "/framed.html");
    auto lines = wait_for("main", 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "posted");
    // Calls of one web view arrive in order: once the top page's own call is
    // answered, the sub-frame's message has been taken and dropped.
    std::string expected = top == &other_ ? "err Command log_page_error not allowed by ACL" : "ok null";
    EXPECT_EQ(answer("main", "call('log_page_error', {text: 'from the top page'})"), expected);
    EXPECT_EQ(temp_.log().find("from the sub-frame"), std::string::npos) << temp_.log();
  }
}

TEST_F(GuardsInWebViews, AWindowLeavingForAnotherOriginIsNotHeard) {
  open("main", chosen_->origin() + "/page.html");
  // The window has started loading the held server's page: the chosen
  // server's page still runs, and may no longer speak for it.
  record("main", held_.origin() + "/page.html");
  EXPECT_EQ(answer("main", "call('log_page_error', {text: 'leaving'})"),
            "err This page is leaving: only the page the window shows may ask.");
  record("main", chosen_->origin() + "/page.html");
  EXPECT_EQ(answer("main", "call('log_page_error', {text: 'staying'})"), "ok null");
  EXPECT_NE(temp_.log().find("page error (main): staying\n"), std::string::npos);
  EXPECT_EQ(temp_.log().find("leaving"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(GuardsInWebViews, TheFrameworkRefusesASecondGrantOfTheSameName) {
  // The same host under http and https has one slug, so one name.
  bridge::allow_server(*app_, "https://twin.example");
  bridge::allow_server(*app_, "http://twin.example");
  auto ids = handle_->authority().snapshot().capability_ids;
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "server-page-twin.example"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "server-page"), 1);
  EXPECT_TRUE(app_->allowed.get().contains("https://twin.example"));
  EXPECT_FALSE(app_->allowed.get().contains("http://twin.example"));
  EXPECT_NE(temp_.log().find(" bridge: could not allow http://twin.example: "), std::string::npos)
      << temp_.log();
}

}  // namespace

namespace {

TEST_F(GuardsInWebViews, WindowCommandsCheckTheirCallerAndPath) {
  const std::string only_inside = "err Only a path inside Ombrel.";
  open("door", chosen_->origin() + "/page.html");
  EXPECT_EQ(answer("door", "call('open_new_window', {path: '/notes'})"),
            "err Not from Ombrel's window.");
  open("main", chosen_->origin() + "/page.html");
  EXPECT_EQ(answer("main", "call('open_new_window', {path: '//evil.example/'})"), only_inside);
  // The command runs off the loop's thread; the window is still made on it.
  EXPECT_EQ(answer("main", "call('open_new_window', {path: '/notes'})"), "ok null");
  EXPECT_NE(temp_.log().find(": opened from main\n"), std::string::npos) << temp_.log();
  EXPECT_EQ(answer("main", "call('open_in_main', {path: 'https://evil.example/'})"), only_inside);
  EXPECT_EQ(answer("main", "call('meters_pin', {pinned: true})"), "ok true");
  EXPECT_EQ(answer("main", "call('report_build', {build: '2.0 (2026-12-01, 1234567)'})"), "ok null");
  open("meters", held_.origin() + "/page.html");
  EXPECT_EQ(answer("meters", "call('open_meters_window')"),
            "err Only your Ombrel's own page may ask this.");
  EXPECT_NE(temp_.log().find(" windows: meters: asked from meters and refused: Only your Ombrel's "
                             "own page may ask this.\n"),
            std::string::npos)
      << temp_.log();
}

}  // namespace
