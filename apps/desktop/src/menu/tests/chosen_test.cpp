// The app menu's Close and Reload on real windows: which window they act on,
// and when Close asks the main page to close a tab instead.
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/app.h"
#include "grants/grants.h"
#include "menu/menu.h"
#include "platform/appkit/run_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page notes each "ombrel:close-tab" it hears in `window.seen`.
class Page final : public framework::assets::Assets {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    if (key == "/index.html")
      return R"(<!doctype html><html><head><script src="./page.js"></script></head></html>)";
    if (key == "/page.js") return R"JS(
window.seen = [];
const fw = window.__FRAMEWORK__;
const heard = fw.transformCallback((e) => window.seen.push(e.event + ' ' + JSON.stringify(e.payload)));
fw.invoke('plugin:event|listen', { event: 'ombrel:close-tab', target: { kind: 'Any' }, handler: heard })
  .then(() => window.seen.push('listening'));
)JS";
    return std::nullopt;
  }
  const framework::assets::CspHashes& csp_hashes() const override { return hashes_; }

 private:
  framework::assets::CspHashes hashes_;
};

class MenuChosen : public ::testing::Test {
 protected:
  // Runs once for the whole suite. gtk_init_check reports a missing display by returning false,
  // where gtk_init would end the process.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override {
    // The process id keeps runs side by side apart, and the removal clears what an earlier process
    // with the same id may have left.
    root_ = fs::temp_directory_path() / ("menu-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    framework::Context context;
    context.manifests = grants::manifests();
    auto resolved = grants::resolved();
    ASSERT_TRUE(resolved) << resolved.error();
    context.resolved = *resolved;
    context.assets = std::make_shared<Page>();
    context.package = {"Ombrel", "1.0.0"};
    framework::Hooks hooks;
    // The hook holds a bare `this`, so the framework app must not outlive the fixture; TearDown
    // lets go of it.
    hooks.run_event = [this](framework::App&, const framework::RunEvent& e) {
      // Close requests are counted and kept from closing, so each case
      // starts with both windows.
      if (auto* w = std::get_if<framework::WindowEvent>(&e))
        if (auto* close = std::get_if<framework::window_event::CloseRequested>(&w->event)) {
          closes_.push_back(w->label);
          close->prevent_close();
        }
    };
    auto handle = framework::App::build(std::move(context), std::move(hooks));
    ASSERT_TRUE(handle) << handle.error();
    handle_ = *handle;
    handle_->attach_for_tests();
    app_ = std::make_shared<app::App>(app::Facts{.handle = handle_,
                                                 .home = root_,
                                                 .data_dir = root_,
                                                 .log_file = root_ / "app.log",
                                                 .version = "1.0.0",
                                                 .build = "1.0.0"},
                                      std::vector<nlohmann::json>{});
  }
  void TearDown() override {
    // The app state holds its own copy of the handle in its Facts, so it goes first; the folder
    // with the log goes once both are released.
    app_.reset();
    handle_.reset();
    fs::remove_all(root_);
  }
  void open(const std::string& label, bool focused) {
    ASSERT_TRUE(handle_->create_window(
        {.label = label, .focused = focused},
        {.label = label, .url = framework::App::page_url("index.html"), .focused = focused}));
  }
  // Events and script answers arrive while the loop turns, so a test waits by turning it here
  // instead of sleeping. The condition is asked once more after the deadline, so one that came
  // true in the last turn still counts.
  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }
  // What the page of `label` has noted, once its script runs.
  std::vector<std::string> seen(const std::string& label) {
    // The slot is shared with the callback because an answer can come after the 5 s wait has given
    // up and this frame is gone.
    auto out = std::make_shared<std::optional<std::string>>();
    (void)handle_->webview(label)->eval("JSON.stringify(window.seen || [])",
                                        [out](std::string json) { *out = json; });
    if (!pump_until([&] { return out->has_value(); }, 5s)) return {};
    // The answer may be the array's JSON or a JSON string holding that JSON, so a string is parsed
    // a second time: "[\"listening\"]" in quotes becomes ["listening"]. Broken JSON throws nothing
    // and ends as an empty list.
    auto outer = nlohmann::json::parse(**out, nullptr, false);
    if (outer.is_string()) outer = nlohmann::json::parse(outer.get<std::string>(), nullptr, false);
    return outer.is_array() ? outer.get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  bool page_saw(const std::string& label, const std::string& line) {
    // Each try evaluates the script anew and turns the loop inside seen(), so one slow answer can
    // carry the wait past its 20 s limit. An empty answer just means another try.
    return pump_until([&] {
      auto s = seen(label);
      return std::find(s.begin(), s.end(), line) != s.end();
    });
  }
  std::string log() const {
    std::ifstream in(root_ / "app.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  std::shared_ptr<framework::App> handle_;
  app::Shared app_;
  // Labels of the windows asked to close, in the order the requests came.
  std::vector<std::string> closes_;
};

TEST_F(MenuChosen, WithNoWindowFocusedCloseDoesNothingAndReloadTakesMain) {
  open("main", false);
  open("meters", false);
  // Hidden windows hold no focus.
  for (const auto& label : handle_->window_labels()) ASSERT_TRUE(handle_->window(label)->hide());
  ASSERT_TRUE(pump_until([&] {
    // A failed answer counts as focused here, so the wait ends only when each window has clearly
    // said no.
    for (const auto& label : handle_->window_labels())
      if (handle_->window(label)->is_focused().value_or(true)) return false;
    return true;
  }));
  menu::chosen(app_, "ombrel-close");
  // The condition is never true, so this turns the loop for the full 300 ms. A close request
  // wrongly made would arrive in that time; without it the empty list would prove nothing.
  pump_until([] { return false; }, 300ms);
  EXPECT_TRUE(closes_.empty());
  menu::chosen(app_, "ombrel-reload-page");
  // With no focused window reload falls back to main, and a view that is not a shell gets the
  // plain shortcut in the log line.
  EXPECT_NE(log().find("window main: reload from the menu (Ctrl+R)"), std::string::npos) << log();
}

TEST_F(MenuChosen, CloseClosesTheFocusedWindowOrAsksTheMainPageToCloseATab) {
  // The first case meets all the conditions for closing a tab, and each of the others breaks one:
  // too few tabs, no ready bar, another window. The third has 2 tabs, the least that would do, so
  // the bar alone decides it.
  struct Case {
    const char* focused;
    std::uint32_t tabs;
    bool bar_ready;
    bool closes;
  } cases[] = {
      {"main", 3, true, false},   // the page closes a tab
      {"main", 1, true, true},
      {"main", 2, false, true},   // no ready title bar
      {"meters", 3, true, true},  // whatever the main page says
  };
  open("main", false);
  open("meters", false);
  // An event sent before the page has registered its listener would go unheard, and the first case
  // would fail.
  ASSERT_TRUE(page_saw("main", "listening"));
  for (const auto& c : cases) {
    closes_.clear();
    ASSERT_TRUE(handle_->window(c.focused)->set_focus());
    // Close picks its window by focus, and a focus request takes effect only as the loop turns.
    ASSERT_TRUE(pump_until([&] { return handle_->window(c.focused)->is_focused().value_or(false); }))
        << c.focused;
    app_->tabs = c.tabs;
    app_->bars_ready.with([&](auto& ready) {
      ready.clear();
      if (c.bar_ready) ready.insert("main");
    });
    menu::chosen(app_, "ombrel-close");
    if (c.closes) {
      EXPECT_TRUE(pump_until([&] { return !closes_.empty(); }));
      EXPECT_EQ(closes_, std::vector<std::string>{c.focused});
    } else {
      // The page's notes are not cleared between cases, but only the first case sends this event,
      // so the line cannot be left over. Waiting for it also turns the loop, which gives a wrong
      // close request time to show.
      EXPECT_TRUE(page_saw("main", "ombrel:close-tab null"));
      EXPECT_TRUE(closes_.empty());
    }
  }
}

}  // namespace
