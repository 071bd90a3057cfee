// Helper states and opened paths reaching real pages: the meters window, the
// main window and extra page windows, each on a stand-in server's page that
// notes the events it hears.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/chosen_helper.h"
#include "app/moves.h"
#include "app_fixture.h"
#include "bridge/allow.h"
#include "fakes/server/server.h"
#include "windows/extra.h"
#include "windows/main_window.h"
#include "windows/rules.h"

namespace {

using app_test::AppFixture;
using namespace std::chrono_literals;

// Notes each "ombrel:helper" (its state) and "ombrel:open" (its path) in
// `window.seen`, and in the origin's session storage, which outlasts a load
// of another page of the same origin.
constexpr const char* kListen = R"JS(
(() => {
  const fw = window.__FRAMEWORK__;
  window.seen = [];
  const note = fw.transformCallback((e) => {
    const line = e.event + ' ' + (e.payload.state || e.payload.path);
    window.seen.push(line);
    try {
      sessionStorage.heard = JSON.stringify(JSON.parse(sessionStorage.heard || '[]').concat([line]));
    } catch (_) {}
  });
  Promise.all(['ombrel:helper', 'ombrel:open'].map((event) =>
      fw.invoke('plugin:event|listen', {event, target: {kind: 'Any'}, handler: note})))
    .then(() => { window.listening = true; });
})(); 1
)JS";

// Notes each "ombrel:screen" (the payload as JSON, its keys in the order
// the page received them) and "ombrel:helper" (its state) in `window.seen`.
constexpr const char* kListenScreen = R"JS(
(() => {
  const fw = window.__FRAMEWORK__;
  window.seen = [];
  const note = fw.transformCallback((e) => {
    window.seen.push(e.event + ' ' + (e.payload.screen ? JSON.stringify(e.payload) : e.payload.state));
  });
  Promise.all(['ombrel:screen', 'ombrel:helper'].map((event) =>
      fw.invoke('plugin:event|listen', {event, target: {kind: 'Any'}, handler: note})))
    .then(() => { window.listening = true; });
})(); 1
)JS";

class Events : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    for (auto* s : {&chosen_, &other_})
      for (const char* path : {"/", "/meters", "/a", "/b"})
        s->serve(path, "<!doctype html><title>page</title><div id=root></div>", 200, "text/html");
    app_->set_origin(chosen_.origin());
    app_->prefs().edit(
        [&](prefs::Prefs& p) { p.others.push_back({.origin = other_.origin(), .name = "Other"}); });
    bridge::allow_server(*app_, chosen_.origin());
    bridge::allow_server(*app_, other_.origin());
  }

  // The page's answer to `script` as JSON text; "" when none came.
  std::string eval(const std::string& label, const std::string& script) {
    auto out = std::make_shared<std::optional<std::string>>();
    auto view = handle_->webview(label);
    if (!view || !view->eval(script, [out](std::string json) { *out = json; })) return "";
    pump_until([&] { return out->has_value(); }, 5s);
    return out->value_or("");
  }
  // Once the page of `label` is `url` and has loaded, it listens.
  bool listening_at(const std::string& label, const std::string& url,
                    const char* listen = kListen) {
    const auto here = nlohmann::json(url).dump();
    if (!pump_until([&] {
          return eval(label, "location.href === " + here +
                                 " && document.readyState === 'complete'") == "true";
        }))
      return false;
    eval(label, listen);
    return pump_until([&] { return eval(label, "window.listening === true") == "true"; });
  }
  std::vector<std::string> heard(const std::string& label, const char* where = "window.seen") {
    auto text = eval(label, std::string("JSON.stringify(") + where + " || [])");
    auto outer = nlohmann::json::parse(text, nullptr, false);
    if (outer.is_string()) outer = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
    return outer.is_array() ? outer.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  bool has_heard(const std::string& label, const std::string& line) {
    return pump_until([&] {
      auto seen = heard(label);
      return std::find(seen.begin(), seen.end(), line) != seen.end();
    });
  }

  fakes::Server chosen_{fakes::Server::Scheme::Http};
  fakes::Server other_{fakes::Server::Scheme::Http};
};

TEST_F(Events, HelperStatesReachTheWindowsOfTheirOrigin) {
  ASSERT_TRUE(windows::show_server(app_));
  windows::open_meters_at(app_, chosen_.origin() + "/meters");
  auto main = handle_->window("main");
  ASSERT_TRUE(main);
  const std::string mine = "page-" + std::to_string(windows::extras().load() + 1);
  const std::string theirs = "page-" + std::to_string(windows::extras().load() + 2);
  ASSERT_TRUE(windows::extra_window(app_, *main, chosen_.origin(), "/a"));
  ASSERT_TRUE(windows::extra_window(app_, *main, other_.origin(), "/a"));
  ASSERT_TRUE(listening_at("meters", chosen_.origin() + "/meters"));
  ASSERT_TRUE(listening_at(mine, chosen_.origin() + "/a"));
  ASSERT_TRUE(listening_at(theirs, other_.origin() + "/a"));
  ASSERT_TRUE(listening_at("main", chosen_.origin() + "/"));

  const std::string chosen = chosen_.origin(), other = other_.origin();
  struct Case {
    std::string main_shows;  // an origin, or "" for the app's own screens
    std::string origin;      // whose helper state is sent
    bool meters, main, mine, theirs;
  } cases[] = {
      {chosen, chosen, true, true, true, false}, {chosen, other, false, false, false, true},
      {other, other, false, true, false, true},  {other, chosen, true, false, true, false},
      {"", chosen, true, true, true, false},     {"", other, false, false, false, true},
  };
  std::string shown = chosen;
  int n = 0;
  for (const auto& c : cases) {
    const std::string at = c.main_shows.empty() ? "" : c.main_shows + "/";
    if (shown != c.main_shows) {
      if (c.main_shows.empty()) {
        windows::show_screens(app_);
        ASSERT_TRUE(pump_until([&] { return !main_url().starts_with("http"); }));
        ASSERT_TRUE(listening_at("main", main_url()));
      } else {
        ASSERT_TRUE(windows::show_at(app_, c.main_shows, "/"));
        ASSERT_TRUE(listening_at("main", at)) << main_url() << " for case " << n + 1;
      }
      shown = c.main_shows;
    }
    const std::string state = "state-" + std::to_string(++n);
    windows::emit_helper(app_, c.origin, helper::HelperState::empty(state));
    // A mark to every window after it: a page that has the mark has had
    // whatever came to it before.
    const std::string mark = "mark-" + std::to_string(n);
    app_->emit("ombrel:helper", {{"state", mark}});
    for (const auto& [label, want] : {std::pair{std::string("meters"), c.meters},
                                      {std::string("main"), c.main},
                                      {mine, c.mine},
                                      {theirs, c.theirs}}) {
      ASSERT_TRUE(has_heard(label, "ombrel:helper " + mark)) << label << " " << n;
      auto seen = heard(label);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), "ombrel:helper " + state), want ? 1 : 0)
          << label << " in case " << n;
    }
  }
}

// The screen names the account's e-mail and the person's servers: a server's
// page never hears it, in the main window or any other; the app's own
// screens do.
TEST_F(Events, TheScreenReachesOnlyTheAppsOwnPages) {
  ASSERT_TRUE(windows::show_server(app_));
  windows::open_meters_at(app_, chosen_.origin() + "/meters");
  auto main = handle_->window("main");
  ASSERT_TRUE(main);
  const std::string extra = "page-" + std::to_string(windows::extras().load() + 1);
  ASSERT_TRUE(windows::extra_window(app_, *main, chosen_.origin(), "/a"));
  ASSERT_TRUE(listening_at("meters", chosen_.origin() + "/meters", kListenScreen));
  ASSERT_TRUE(listening_at(extra, chosen_.origin() + "/a", kListenScreen));
  ASSERT_TRUE(listening_at("main", chosen_.origin() + "/", kListenScreen));

  struct Case {
    bool main_shows_screens;
    bool main_hears;
  } cases[] = {{false, false}, {true, true}};
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    if (c.main_shows_screens) {
      windows::show_screens(app_);
      ASSERT_TRUE(pump_until([&] { return !main_url().starts_with("http"); }));
      ASSERT_TRUE(listening_at("main", main_url(), kListenScreen));
    }
    app_->set_screen(app::screen::Loading{});
    // A mark to every window after it: a page that has the mark has had
    // whatever came to it before.
    const std::string mark = "mark-" + std::to_string(n);
    app_->emit("ombrel:helper", {{"state", mark}});
    for (const auto& [label, want] : {std::pair{std::string("meters"), false},
                                      {std::string("main"), c.main_hears},
                                      {extra, false}}) {
      ASSERT_TRUE(has_heard(label, "ombrel:helper " + mark)) << label << " " << n;
      auto seen = heard(label);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), R"(ombrel:screen {"screen":"loading"})"),
                want ? 1 : 0)
          << label << " in case " << n;
    }
  }
}

// The app's own screens get each screen in its own form, byte for byte:
// "screen" first, then the variant's fields in their order.
TEST_F(Events, TheScreenReachesThePageInItsOwnKeyOrder) {
  windows::show_screens(app_);
  ASSERT_TRUE(pump_until([&] { return !main_url().starts_with("http"); }));
  ASSERT_TRUE(listening_at("main", main_url(), kListenScreen));
  namespace screen = app::screen;
  const std::pair<app::Screen, std::string> cases[] = {
      {screen::Where{.address = "https://box.example",
                     .error = "No answer.",
                     .changing = true,
                     .hosted = true},
       R"({"screen":"where","address":"https://box.example","error":"No answer.",)"
       R"("changing":true,"adding":false,"hosted":true})"},
      {screen::YourOmbrels{.email = "ann@example.com",
                           .ombrels = {{.name = "Home", .address = "https://home.example"}},
                           .orgs = {"Zed", "Acme"},
                           .error = std::nullopt},
       R"({"screen":"yourOmbrels","email":"ann@example.com",)"
       R"("ombrels":[{"name":"Home","address":"https://home.example"}],"orgs":["Zed","Acme"],)"
       R"("error":null})"},
      {screen::Unreachable{
           .origin = "https://box.example", .words = "It does not answer.", .since = 1766000000000},
       R"({"screen":"unreachable","origin":"https://box.example","words":"It does not answer.",)"
       R"("since":1766000000000})"},
  };
  for (const auto& [shown, form] : cases) {
    app_->set_screen(shown);
    EXPECT_TRUE(has_heard("main", "ombrel:screen " + form)) << form;
  }
}

TEST_F(Events, AnOpenedPathGoesToTheMainPageOnceItsBarIsReady) {
  ASSERT_TRUE(windows::show_server(app_));
  ASSERT_TRUE(listening_at("main", chosen_.origin() + "/"));
  // The bar is not ready yet: the page is loaded at the path instead, and
  // the path waits for the bar.
  app::open_path(app_, "/a");
  ASSERT_TRUE(listening_at("main", chosen_.origin() + "/a"));
  EXPECT_EQ(app_->open_later.get(), "/a");
  EXPECT_EQ(eval("main", "sessionStorage.heard || 'nothing'"), "\"nothing\"");

  // As the page bridge notes when the page says its bar is ready.
  app_->bars_ready.with([](std::set<std::string>& ready) { ready.insert("main"); });
  app::open_path(app_, "/b");
  EXPECT_TRUE(has_heard("main", "ombrel:open /b"));
  // The helper's "open" goes the same way.
  app::helper_event(app_, {{"event", "open"}, {"path", "/b?c=1"}});
  EXPECT_TRUE(has_heard("main", "ombrel:open /b?c=1"));
  EXPECT_EQ(main_url(), chosen_.origin() + "/a");
  EXPECT_EQ(app_->open_later.get(), "/a");
  EXPECT_TRUE(std::holds_alternative<app::screen::Server>(app_->screen()));
}

}  // namespace
