// The window builder's rules, the app's windows in real GTK windows with
// WebKitGTK views: sizes and places, extra windows and their closing, the
// meters window, frames, navigation to the outside through the fake opener.
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "app/own_page.h"
#include "fakes/server/server.h"
#include "fixture.h"
#include "framework/native.h"
#include "grants/grants.h"
#include "watch/watch.h"
#include "windows/builder.h"
#include "windows/events.h"
#include "windows/extra.h"
#include "windows/frames.h"
#include "windows/main_window.h"
#include "windows/rules.h"

namespace windows_test {
namespace {

// The comparison covers the whole string, so the key order, the missing spaces and the wait of
// 2000 are all fixed here. A missing frame is written as null rather than left out, and a given
// origin becomes a quoted string in the same place.
TEST(Builder, WritesTheFactsCompactInTheirOrderAndWrapsThemForTheTopFrame) {
  EXPECT_EQ(windows::facts_json(std::nullopt),
            R"({"app":"Ombrel","bar":{"buttons":"system-right","inset":0},"frame":null,)"
            R"("system":"linux","waitMs":2000})");
  EXPECT_EQ(windows::facts_json("https://127.0.0.1:47311"),
            R"({"app":"Ombrel","bar":{"buttons":"system-right","inset":0},)"
            R"("frame":"https://127.0.0.1:47311","system":"linux","waitMs":2000})");
  // The facts go into the script as text, inside Object.freeze(...), so "{}" comes out as
  // "Object.freeze({});". The opening "if" closes only after the page script, which keeps both the
  // facts and the script out of frames.
  auto script = windows::init_script("{}");
  EXPECT_TRUE(script.starts_with("if (window === window.top) {\nwindow.__OMBREL_APP__ = "
                                 "Object.freeze({});\n(()=>{"))
      << script.substr(0, 80);
  EXPECT_TRUE(script.ends_with("})();\n\n}\n"));
  // The page script itself is one line.
  auto body = script.substr(script.find(");\n") + 3);
  // The body starts just past the first ");\n", which ends the freeze line. Its last four
  // characters are "\n\n}\n", so a first newline at size - 4 proves there is none earlier in the
  // page script.
  EXPECT_EQ(body.find('\n'), body.size() - 4);
}

class Rules : public AppTest {};

TEST_F(Rules, KnowsTheAppsOwnPagesByTheirSchemeAndHostTogether) {
  struct Case {
    const char* url;
    bool local;
  } cases[] = {{"app://localhost/index.html", true}, {"app://localhost/", true},
               {"app://localhost", false},           {"app://localhost.evil/x", false},
               {"app://other/index.html", false},     {"http://localhost/index.html", false},
               {"https://app.localhost/x", false}};
  for (const auto& c : cases) EXPECT_EQ(app::is_local(c.url), c.local) << c.url;
}

TEST_F(Rules, KeepsInsideTheAppOnlyWhatItKnows) {
  // The allowed origins come from three places that are filled here: the chosen server, the list
  // of other servers in the preferences, and the api address of the server file. The cases below
  // then touch each one.
  app_->set_origin("https://box.example");
  app_->prefs().edit([](prefs::Prefs& p) {
    p.others.push_back({.origin = "http://nas.local:8080", .name = "NAS"});
  });
  // The chosen server's database service, where its sign-in pages live.
  server::ServerFile file;
  file.name = "Box";
  // The api address has the path /rest, yet the first case allows /auth/v1/authorize on the same
  // host. Only the origin of this address counts, not its path.
  file.api = "https://db.box.example/rest";
  app_->server_file.set(file);
  struct Case {
    const char* url;
    bool stays;
  } cases[] = {
      {"https://db.box.example/auth/v1/authorize?provider=x", true},
      {"https://db.box.example:443/", true},
      {"http://db.box.example/", false},
      {"https://db.box.example:8443/", false},
      {"app://localhost/index.html", true},
      {"about:blank", true},
      {"https://box.example/a?b=1", true},
      {"https://box.example:443/x", true},
      {"http://box.example/x", false},
      {"https://box.example.evil.example/x", false},
      {"http://nas.local:8080/", true},
      {"http://nas.local/", false},
      {"https://challenges.cloudflare.com/turnstile", true},
      {"https://challenges.cloudflare.com:8443/turnstile", false},
      {"http://challenges.cloudflare.com/", false},
      {"https://unknown.example/", false},
      {"ftp://box.example/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(windows::may_navigate(app_, c.url), c.stays) << c.url;
}

// The self-test's bad and away origins, read at every check, are allowed
// only while the app runs in the self-test mode.
TEST_F(Rules, TheSelfTestsOriginsAreAllowedOnlyInTheSelfTest) {
  // This second app has the self-test flag and no window handle, which is enough because
  // may_navigate is asked directly and no window is opened.
  auto self_test = std::make_shared<app::App>(
      app::Facts{.home = root_ / "home",
                 .data_dir = root_ / "data",
                 .log_file = root_ / "data" / "ombrel-app.log",
                 .self_test = true},
      std::vector<nlohmann::json>{});
  struct Case {
    const char* bad;
    const char* away;
    const char* url;
    bool in_self_test;
  } cases[] = {
      {"http://127.0.0.1:4100", nullptr, "http://127.0.0.1:4100/?variant=bad", true},
      {nullptr, "https://away.example", "https://away.example/deep/page", true},
      {nullptr, "https://away.example/some/path", "https://away.example/", true},
      {"http://127.0.0.1:4100", "https://away.example", "http://127.0.0.1:4101/", false},
      {nullptr, "https://away.example", "http://away.example/", false},
      {"not an origin", nullptr, "https://unknown.example/", false},
      {nullptr, nullptr, "http://127.0.0.1:4100/", false},
  };
  for (const auto& c : cases) {
    for (auto [name, value] : {std::pair{"OMBREL_SELF_TEST_BAD", c.bad},
                               std::pair{"OMBREL_SELF_TEST_AWAY", c.away}}) {
      // A null in a row removes the variable, so a value set by an earlier row cannot decide a
      // later one. The second row, for instance, must pass without the bad origin that the first
      // row set.
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
    EXPECT_EQ(windows::may_navigate(self_test, c.url), c.in_self_test) << c.url;
    // The ordinary app is asked under the same variables and must refuse even the addresses that
    // the self-test app has just accepted.
    EXPECT_FALSE(windows::may_navigate(app_, c.url)) << c.url;
  }
  // The environment belongs to the whole process, so values left here would still be set for tests
  // that run after this one.
  unsetenv("OMBREL_SELF_TEST_BAD");
  unsetenv("OMBREL_SELF_TEST_AWAY");
}

TEST_F(Rules, GrantsTheMicrophoneToKnownServersOnlyAndAsksForTheRest) {
  app_->set_origin("https://box.example");
  using framework::MediaKind;
  using framework::Permission;
  // The origin matters for the microphone only: a known server gets Grant, while an unknown or
  // missing address gets Deny. The camera and other kinds give Ask, even on the chosen server.
  struct Case {
    MediaKind kind;
    std::optional<std::string> url;
    Permission answer;
  } cases[] = {
      {MediaKind::Microphone, "https://box.example/talk", Permission::Grant},
      {MediaKind::Microphone, "https://elsewhere.example/", Permission::Deny},
      {MediaKind::Microphone, std::nullopt, Permission::Deny},
      {MediaKind::Camera, "https://box.example/talk", Permission::Ask},
      {MediaKind::Other, "https://elsewhere.example/", Permission::Ask},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows::permission(*app_, c.kind, c.url), c.answer) << c.url.value_or("(none)");
}

TEST_F(Rules, OpensOnlyWebAndMailAddressesOutsideOneAtATimeAndLogsTheRest) {
  // A refusal opens nothing and leaves one log line with the address, which is what the three
  // checks below look for.
  for (const char* url : {"ftp://files.example/x", "file:///etc/passwd", "javascript:alert(1)"})
    windows::open_outside(app_, url);
  EXPECT_NE(log().find("windows: refused to open ftp://files.example/x\n"), std::string::npos);
  EXPECT_NE(log().find("windows: refused to open file:///etc/passwd\n"), std::string::npos);
  EXPECT_NE(log().find("windows: refused to open javascript:alert(1)\n"), std::string::npos);
  // While the opener runs for one address, another is refused; once it has
  // ended, the next one opens. Each run gets its address as its one argument.
  windows::open_outside(app_, "https://unknown.example/a b");
  // Nothing is pumped between the two calls, so the opener started for the first address is still
  // busy. The mail address is dropped with a log line and not queued, which is why it has to be
  // asked for again below.
  windows::open_outside(app_, "mailto:someone@example.com");
  ASSERT_TRUE(pump_until([&] { return opened().size() == 1; }, 10s));
  EXPECT_TRUE(logged(std::string(windows::kBusyOpener) + "mailto:someone@example.com\n"));
  // The fake opener records its address before it has necessarily ended, so a recorded address
  // does not mean the next one will be taken. The pause leaves time for the run to end and for the
  // app to notice.
  pump_for(500ms);
  windows::open_outside(app_, "mailto:someone@example.com");
  ASSERT_TRUE(pump_until([&] { return opened().size() == 2; }, 10s));
  // Each record is the opener's argument in quotes. The space in "a b" stays inside one pair of
  // quotes, which shows that the address was not split into two arguments.
  EXPECT_EQ(opened(), (std::vector<std::string>{R"("https://unknown.example/a b")",
                                                R"("mailto:someone@example.com")"}));
}

TEST_F(Rules, EscapesAnOutsideAddressInTheLogAndKeepsItsStartOnly) {
  // A raw line break would let the rest of the address stand in the log as a line of its own. The
  // check therefore looks for the forged text directly after a newline and must not find it.
  windows::open_outside(app_, "ftp://x.example/a\nwindows: forged line");
  EXPECT_EQ(log().find("\nwindows: forged line"), std::string::npos) << log();
  // At the log's bound for a page's words, and one byte past it.
  const std::string head = "ftp://x.example/";
  // The head is 16 characters, so the first address has 1984 letters after it and is logged whole.
  // At 2001 the log shows the first 2000 characters and an ellipsis, and at 100000 it shows just
  // the same amount.
  for (std::size_t length : {2000u, 2001u, 100000u}) {
    const std::string url = head + std::string(length - head.size(), 'a');
    windows::open_outside(app_, url);
    const std::string shown = std::string(windows::kRefusedToOpen) + url.substr(0, 2000);
    EXPECT_NE(log().find(shown + (length > 2000 ? "…\n" : "\n")), std::string::npos) << length;
  }
  // Three entries of about 2000 characters and one short one stay well below 8000. A single
  // address of 100000 logged in full would break this bound.
  EXPECT_LT(log().size(), 8000u);
}

class MainWindow : public AppTest {};

TEST_F(MainWindow, OpensAt1200By800CentredUnlessASavedFrameIsLargeEnough) {
  // The second row is 900 high but only 470 wide, and one short side is enough to drop the whole
  // saved frame: the window gets the standard size and is centred, not placed at 10,10.
  struct Case {
    std::optional<prefs::Frame> saved;
    std::uint32_t width, height;
    std::optional<std::pair<int, int>> at;  // none: centred on the 1280 × 1024 screen
  } cases[] = {
      {std::nullopt, 1200, 800, std::nullopt},
      {prefs::Frame{10, 10, 470, 900}, 1200, 800, std::nullopt},
      {prefs::Frame{100, 50, 800, 600}, 800, 600, std::pair{100, 50}},
  };
  for (const auto& c : cases) {
    app_->prefs().edit([&](prefs::Prefs& p) { p.main_frame = c.saved; });
    ASSERT_TRUE(windows::main_window(app_));
    ASSERT_TRUE(pump_until([&] { return mapped("main"); }));
    // Being mapped does not yet mean being placed: the window manager may still move and size the
    // window, so the geometry is read after a short wait.
    pump_for(300ms);
    auto g = geometry("main");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->second.width, c.width);
    EXPECT_EQ(g->second.height, c.height);
    if (c.at) {
      EXPECT_EQ(g->first.x, c.at->first);
      EXPECT_EQ(g->first.y, c.at->second);
    } else {
      // For 1200 by 800 the centre gives x = (1280 - 1200) / 2 = 40 and y = (1024 - 800) / 2 =
      // 112. The wider tolerance in height leaves room for the decorations.
      EXPECT_NEAR(g->first.x, (1280 - int(c.width)) / 2, 2);
      EXPECT_NEAR(g->first.y, (1024 - int(c.height)) / 2, 40);  // the title bar's share
    }
    // This removes the window, unlike window->close(), which only hides "main". The next row must
    // wait until the label is free, so that a new window is built from its own saved frame.
    ASSERT_TRUE(handle_->close_window("main"));
    pump_until([&] { return !handle_->window("main"); });
  }
}

TEST_F(MainWindow, IsArmedWhenMadeAndCloseOnlyHidesItAndSavesItsFrame) {
  app_->prefs().edit([](prefs::Prefs& p) { p.main_frame = prefs::Frame{100, 50, 800, 600}; });
  auto window = windows::main_window(app_);
  ASSERT_TRUE(window);
  {
    // The watch records are shared state behind this mutex. The inner block gives the lock back
    // before the pumping below, during which the app's own handlers may need it.
    std::lock_guard lock(app_->watch.mutex);
    ASSERT_TRUE(app_->watch.records.contains("main"));
    EXPECT_EQ(app_->watch.records["main"].loading->second, "the window was made");
  }
  ASSERT_TRUE(pump_until([&] { return mapped("main"); }));
  // The saved frame is cleared while the window is open, so the frame found after the close can
  // only have been written by hiding the window and not be left from the setup.
  app_->prefs().edit([](prefs::Prefs& p) { p.main_frame.reset(); });
  // The modules above hear of the close once, with its reason.
  auto closed = std::make_shared<std::vector<std::string>>();
  // The handlers are set for the whole process and not for one window. The list is held by a
  // shared pointer so that it lives as long as the handler does, and the empty set below takes the
  // handler out again.
  windows::set_page_events(windows::PageEvents{
      .closed = [closed](const app::Shared&, const std::string& label,
                         const std::string& why) { closed->push_back(label + ": " + why); },
  });
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(pump_until([&] { return !mapped("main"); }));
  windows::set_page_events({});
  // Comparing the whole list also proves the count: a second report of the same close would fail
  // here.
  EXPECT_EQ(*closed, std::vector<std::string>{"main: the window was closed"});
  // The window is no longer mapped but still exists under its label, so it can be shown again
  // without loading the page anew.
  EXPECT_TRUE(handle_->window("main"));
  auto saved = app_->prefs().load().main_frame;
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (prefs::Frame{100, 50, 800, 600}));
  EXPECT_TRUE(logged("window main: hidden (tray or minimised)"));
}

class StartedHidden : public AppTest {};

TEST_F(StartedHidden, MakesTheMainWindowButShowsItOnlyWhenAsked) {
  // The fixture's app is replaced by one with the hidden flag, on the same handle and folders. The
  // flag is part of the facts given at construction, so it cannot be turned on in the existing
  // app.
  app_ = std::make_shared<app::App>(app::Facts{.handle = handle_,
                                               .home = root_ / "home",
                                               .data_dir = root_ / "data",
                                               .log_file = root_ / "data" / "ombrel-app.log",
                                               .version = "0.1.28",
                                               .build = "0.1.28 (2026-12-08, dbfdf6a)",
                                               .hidden = true},
                                    std::vector<nlohmann::json>{});
  ASSERT_TRUE(windows::main_window(app_));
  // A window shown by mistake would be mapped during this wait. Checking at once would pass even
  // if the mapping were only on its way.
  pump_for(300ms);
  EXPECT_FALSE(mapped("main"));
  windows::show_main(app_);
  EXPECT_TRUE(pump_until([&] { return mapped("main"); }));
}

// In the self-test the run decides itself what shows: the main window made
// for the app's screens stays hidden, and showing it from elsewhere does nothing.
TEST_F(StartedHidden, TheSelfTestsMainWindowStaysHiddenAndShowMainDoesNothing) {
  app_ = std::make_shared<app::App>(app::Facts{.handle = handle_,
                                               .home = root_ / "home",
                                               .data_dir = root_ / "data",
                                               .log_file = root_ / "data" / "ombrel-app.log",
                                               .version = "0.1.28",
                                               .build = "0.1.28 (2026-12-08, dbfdf6a)",
                                               .self_test = true},
                                    std::vector<nlohmann::json>{});
  // The first call comes before there is a main window and must not make one. The second, after
  // main_window, must not map the one that exists.
  windows::show_main(app_);
  pump_for(300ms);
  EXPECT_FALSE(handle_->window("main"));
  ASSERT_TRUE(windows::main_window(app_));
  windows::show_main(app_);
  pump_for(500ms);
  EXPECT_FALSE(mapped("main"));
}

// Serves two small pages from a loopback server and makes it the chosen one. The pages have a
// "root" element, as the app's own pages do in these tests, so that they are not taken for an
// error page.
class ServerPages : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    server_.serve("/", R"(<!doctype html><title>Box</title><body><div id="root">home</div>)", 200,
                  "text/html");
    server_.serve("/a", R"(<!doctype html><title>A</title><body><div id="root">a</div>)", 200,
                  "text/html");
    // The capability is tied to the server's origin, which is known only once the loopback server
    // runs. It is added before any window opens, so the pages can call into the app from their
    // first load.
    ASSERT_TRUE(handle_->add_capability(grants::server_page_capability("server-page", origin())));
    app_->set_origin(origin());
  }
  std::string origin() const { return server_.origin(); }
  // Gives an empty string both when there is no view under the label and when the view cannot tell
  // its address, so callers can poll it while a window is being made or closed.
  std::string url_of(const std::string& label) {
    auto view = handle_->webview(label);
    auto url = view ? view->url() : base::Result<std::string>(base::fail("none"));
    return url ? *url : "";
  }
  // Waits for two things together: the view shows this address, and the watch has a record of the
  // window that is no longer loading. The address alone could match before the load has ended. The
  // lock is held for one look at a time, not while events are pumped.
  bool loaded(const std::string& label, const std::string& url) {
    return pump_until([&] {
      std::lock_guard lock(app_->watch.mutex);
      auto it = app_->watch.records.find(label);
      return url_of(label) == url && it != app_->watch.records.end() && !it->second.loading;
    });
  }
  fakes::Server server_{fakes::Server::Scheme::Http};
};

TEST_F(ServerPages, ShowAtNavigatesOnlyToPathsInsideTheServer) {
  ASSERT_TRUE(windows::show_server(app_));
  ASSERT_TRUE(loaded("main", origin() + "/"));
  // The same server without a path: the page the person is on stays.
  EXPECT_FALSE(windows::show_at(app_, origin(), std::nullopt));
  EXPECT_TRUE(windows::show_at(app_, origin(), "/a"));
  ASSERT_TRUE(loaded("main", origin() + "/a"));
  for (const char* path : {"//evil.example/x", "/\\evil.example", "https://evil.example/",
                           "@evil.example/", "/a\n", "../x", "..", "javascript:alert(1)",
                           "file:///etc/passwd", "ftp://evil.example/"}) {
    EXPECT_FALSE(windows::show_at(app_, origin(), std::string(path))) << path;
  }
  EXPECT_NE(log().find("windows: main: refused to show //evil.example/x on " + origin()),
            std::string::npos);
  EXPECT_NE(log().find("windows: main: refused to show javascript:alert(1) on " + origin() +
                       ": not a path inside that server; showing it at /\n"),
            std::string::npos);
  // A navigation started in spite of the refusal would need a moment to show, so the address is
  // read only after a wait.
  pump_for(300ms);
  EXPECT_EQ(url_of("main"), origin() + "/a");
  // From the app's own screens a refused path still shows the server, at /.
  windows::show_screens(app_);
  ASSERT_TRUE(pump_until([&] { return app::is_local(url_of("main")); }));
  // Setting the screen to Loading first makes the last check meaningful: the Server screen found
  // at the end must have been set by show_at.
  app_->set_screen(app::screen::Loading{});
  // The result is true here although the path is refused, because the call did navigate: it tells
  // whether the server was shown, not whether the path was accepted.
  EXPECT_TRUE(windows::show_at(app_, origin(), std::string("//evil.example/x")));
  ASSERT_TRUE(loaded("main", origin() + "/"));
  EXPECT_TRUE(std::holds_alternative<app::screen::Server>(app_->screen()));
}

// Only what follows the person's own click in the top page reaches the
// system's opener, once a click: not a page's own navigations or windows,
// not a hidden frame's, not what a click inside a frame asks for; and while
// the opener runs for one address, another click's address waits for no one.
TEST_F(ServerPages, OnlyAClickInTheTopPageOpensOutsideAndOnlyOnce) {
  // The elements have fixed places so that clicks can aim at them: the link covers y 150 to 250,
  // the button 300 to 360 and the frame 400 to 550. The link and the button are 200 wide, which
  // leaves x = 600 as empty ground.
  server_.serve("/clicks", R"HTML(<!doctype html><body style="margin:0"><div id="root"></div>
<a id="top" href="https://top.example/a" style="position:absolute;left:0;top:150px;width:200px;height:100px;display:block">top</a>
<button style="position:absolute;left:0;top:300px;width:200px;height:60px"
  onclick="window.open('https://twice.example/1'); window.open('https://twice.example/2')">twice</button>
<iframe style="position:absolute;left:0;top:400px;width:300px;height:150px;border:0"
  srcdoc="<body style='margin:0'><a href='https://framed.example/' target='_top' style='display:block;width:300px;height:150px'>in a frame</a></body>"></iframe>
</body>)HTML",
                200, "text/html");
  ASSERT_TRUE(windows::show_server(app_));
  ASSERT_TRUE(loaded("main", origin() + "/"));
  ASSERT_TRUE(windows::show_at(app_, origin(), "/clicks"));
  ASSERT_TRUE(loaded("main", origin() + "/clicks"));
  // The clicks below are made by the X server at a real position on the screen, so the window has
  // to be mapped first.
  windows::show_main(app_);
  ASSERT_TRUE(pump_until([&] { return mapped("main"); }));
  // The page itself, and hidden frames of it, asking without a click.
  (void)eval("main",
             "location.href = 'https://unknown.example/x'; window.open('https://other.example/');"
             "for (let i = 0; i < 20; ++i) { const f = document.createElement('iframe');"
             "f.style.display = 'none'; f.src = 'https://hidden' + i + '.example/';"
             "document.body.appendChild(f); } true");
  EXPECT_TRUE(logged("windows: main: " + std::string(windows::kNotClicked)));
  pump_for(1500ms);
  EXPECT_TRUE(opened().empty()) << opened().front();
  EXPECT_EQ(url_of("main"), origin() + "/clicks");

  // Real clicks, at points of the page below the app's own title bar.
  auto click = [&](int x, int y) {
    GtkWidget* view = GTK_WIDGET(framework::native::webview(*handle_, "main"));
    GtkWidget* top = gtk_widget_get_toplevel(view);
    int wx = 0, wy = 0;
    // The points are given in the view's coordinates, but xdotool counts from the corner of the X
    // window. The translation adds whatever lies between the two, such as decorations drawn inside
    // the window.
    ASSERT_TRUE(gtk_widget_translate_coordinates(view, top, x, y, &wx, &wy));
    const auto xid = framework::native::x_window(*handle_, "main");
    // std::system blocks until xdotool ends, so it runs on another thread while this one goes on
    // pumping GTK events. The widget calls stay on this thread, and the other one gets only plain
    // numbers.
    auto done = std::async(std::launch::async, [=] {
      return std::system(
          fmt::format("xdotool mousemove --window {} --sync {} {} click 1", xid, wx, wy).c_str());
    });
    ASSERT_TRUE(pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 30s));
    EXPECT_EQ(done.get(), 0);
  };
  click(100, 200);
  ASSERT_TRUE(pump_until([&] { return opened().size() == 1; }, 10s));
  EXPECT_EQ(opened()[0], R"("https://top.example/a")");
  // One click, two windows asked for: the first opens.
  pump_for(500ms);
  click(100, 330);
  ASSERT_TRUE(pump_until([&] { return opened().size() == 2; }, 10s));
  EXPECT_EQ(opened()[1], R"("https://twice.example/1")");
  // A click in a frame asks from the frame, even right after one on the
  // top page's own ground.
  pump_for(500ms);
  // No events are pumped on purpose between these two clicks. The first hits empty ground in the
  // top page, and its permission must not be used up by the link in the frame, so the count stays
  // at two.
  click(600, 200);
  click(150, 475);
  pump_for(1500ms);
  EXPECT_EQ(opened().size(), 2u);
  EXPECT_EQ(url_of("main"), origin() + "/clicks");

  // A second click while the opener still runs for the first one's address.
  setenv("OMBREL_FAKE_OPENER_WAIT_MS", "3000", 1);
  click(100, 200);
  ASSERT_TRUE(pump_until([&] { return opened().size() == 3; }, 10s));
  EXPECT_EQ(opened()[2], R"("https://top.example/a")");
  click(100, 330);
  EXPECT_TRUE(logged(std::string(windows::kBusyOpener) + "https://twice.example/1\n"));
  unsetenv("OMBREL_FAKE_OPENER_WAIT_MS");
  // The refused address was not kept for later, and the check after it shows that no window.open
  // call made a window of the app's own.
  EXPECT_EQ(opened().size(), 3u);
  EXPECT_EQ(handle_->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(ServerPages, SendsAnEventOnlyToAPageStillOnTheExpectedOrigin) {
  ASSERT_TRUE(windows::show_server(app_));
  ASSERT_TRUE(loaded("main", origin() + "/"));
  (void)eval("main",
             "window.__FRAMEWORK__.invoke('plugin:event|listen', {event: 'ombrel:line', "
             "target: {kind: 'Any'}, handler: window.__FRAMEWORK__.transformCallback("
             "(e) => { window.got = (window.got || []).concat([e.payload]); })})"
             ".then(() => { window.listening = true; }, (e) => { window.listening = String(e); }); 1");
  ASSERT_TRUE(page_says("main", "window.listening", "true"));
  // The text holds a closing script tag, both kinds of quotes and a call, so it arrives unchanged
  // only if the payload is passed as data and not pasted into the script as it stands.
  const nlohmann::json payload = {{"text", "</script>\"'); alert(1); //"}};
  EXPECT_TRUE(windows::send_to_page(app_, "main", origin(), "ombrel:line", payload));
  // The value is encoded twice: the inner dump is the text that JSON.stringify gives for the list
  // with one payload, and the outer one adds the quotes with which page_says sees a string result.
  EXPECT_TRUE(page_says("main", "JSON.stringify(window.got)", nlohmann::json(nlohmann::json::array({payload}).dump()).dump()));
  // Another origin, a window with no page and an origin given as script: nothing runs.
  EXPECT_FALSE(windows::send_to_page(app_, "main", "https://elsewhere.example", "ombrel:line", 1));
  EXPECT_FALSE(windows::send_to_page(app_, "nowhere", origin(), "ombrel:line", 1));
  // The origin is compared inside a script, so one that holds quotes and code must neither match
  // nor run.
  EXPECT_FALSE(windows::send_to_page(app_, "main", origin() + "\"||alert(1)||\"", "ombrel:line", 1));
  pump_for(300ms);
  EXPECT_EQ(eval("main", "window.got.length"), "1");
}

TEST_F(ServerPages, ANewWindowOnTheChosenServerOpensInTheMainWindow) {
  ASSERT_TRUE(windows::show_server(app_));
  ASSERT_TRUE(loaded("main", origin() + "/"));
  (void)eval("main", "window.open('/a?b=1', '_blank'); true");
  ASSERT_TRUE(loaded("main", origin() + "/a?b=1"));
  EXPECT_EQ(handle_->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(ServerPages, ANewWindowForMetersOrAnotherKnownServerStaysInTheApp) {
  fakes::Server other{fakes::Server::Scheme::Http};
  other.serve("/x", R"(<!doctype html><div id="root"></div>)", 200, "text/html");
  // The second server becomes known only through this entry. Without it the address would count as
  // outside the app.
  app_->prefs().edit([&](prefs::Prefs& p) { p.others.push_back({.origin = other.origin()}); });
  ASSERT_TRUE(windows::show_server(app_));
  ASSERT_TRUE(loaded("main", origin() + "/"));
  (void)eval("main", "window.open('/meters', 'meters'); true");
  ASSERT_TRUE(pump_until([&] { return mapped("meters"); }));
  EXPECT_TRUE(logged("windows: meters: asked; opening it"));
  (void)eval("main", "window.open('" + other.origin() + "/x?y=2'); true");
  EXPECT_TRUE(loaded("main", other.origin() + "/x?y=2"));
  EXPECT_TRUE(opened().empty());
}

TEST_F(ServerPages, ExtraWindowsTakeNewLabelsAndFollowTheirOpener) {
  app_->prefs().edit([](prefs::Prefs& p) { p.main_frame = prefs::Frame{40, 60, 900, 700}; });
  auto main = windows::main_window(app_);
  ASSERT_TRUE(main);
  ASSERT_TRUE(pump_until([&] { return mapped("main"); }));
  pump_for(300ms);
  // The counter runs on for the whole process, so the labels depend on how many extra windows
  // earlier tests have opened. They are worked out from its present value: at 4, the next two are
  // page-5 and page-6.
  const auto before = windows::extras().load();
  const std::string first = "page-" + std::to_string(before + 1);
  const std::string second = "page-" + std::to_string(before + 2);
  ASSERT_TRUE(windows::extra_window(app_, *main, origin(), "/a"));
  ASSERT_TRUE(pump_until([&] { return mapped(first); }));
  pump_for(300ms);
  auto g = geometry(first);
  ASSERT_TRUE(g);
  // An extra window is set 28 points right of and below its opener, here 40 + 28 = 68 and 60 + 28
  // = 88, and takes over its size of 900 by 700.
  EXPECT_EQ(g->first.x, 68);
  EXPECT_EQ(g->first.y, 88);
  EXPECT_EQ(g->second.width, 900u);
  EXPECT_EQ(g->second.height, 700u);
  EXPECT_TRUE(logged("windows: " + first + ": opened from main"));

  // From the meters window: the standard size, centred.
  windows::open_meters_at(app_, origin() + "/");
  ASSERT_TRUE(pump_until([&] { return mapped("meters"); }));
  ASSERT_TRUE(windows::extra_window(app_, *handle_->window("meters"), origin(), "/"));
  ASSERT_TRUE(pump_until([&] { return mapped(second); }));
  pump_for(300ms);
  g = geometry(second);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->second.width, 1200u);
  EXPECT_EQ(g->second.height, 800u);
  // The standard width of 1200 on a screen of 1280 leaves 40 on each side. An offset from the
  // meters window would give another place.
  EXPECT_NEAR(g->first.x, 40, 2);

  // A path that leaves the server opens nothing.
  auto refused = windows::extra_window(app_, *main, origin(), "//evil.example/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(handle_->window("page-" + std::to_string(before + 3)), std::nullopt);
  // A window that is already open follows the same rule: it cannot be sent to an address outside
  // its server.
  EXPECT_FALSE(windows::extra_goes_to(app_, first, origin(), "https://evil.example/"));
}

TEST_F(ServerPages, AClosedExtraWindowLeavesNothingBehind) {
  auto main = windows::main_window(app_);
  ASSERT_TRUE(main);
  const std::string label = "page-" + std::to_string(windows::extras().load() + 1);
  ASSERT_TRUE(windows::extra_window(app_, *main, origin(), "/a"));
  ASSERT_TRUE(loaded(label, origin() + "/a"));
  // The label is put into the set by hand, so that there surely is an entry which the close has to
  // remove.
  app_->bars_ready.with([&](auto& ready) { ready.insert(label); });
  // The committed entry holds the origin alone, although the window shows /a.
  EXPECT_EQ(app_->committed.get().at(label), origin());
  ASSERT_TRUE(handle_->window(label)->close());
  ASSERT_TRUE(pump_until([&] { return !handle_->window(label); }));
  EXPECT_TRUE(logged("windows: " + label + ": closed"));
  EXPECT_FALSE(app_->bars_ready.get().contains(label));
  EXPECT_FALSE(app_->committed.get().contains(label));
  std::lock_guard lock(app_->watch.mutex);
  EXPECT_FALSE(app_->watch.records.contains(label));
}

TEST_F(ServerPages, ClosesTheExtraWindowsOfAServerThatGoes) {
  fakes::Server other{fakes::Server::Scheme::Http};
  other.serve("/", R"(<!doctype html><div id="root"></div>)", 200, "text/html");
  app_->prefs().edit([&](prefs::Prefs& p) { p.others.push_back({.origin = other.origin()}); });
  auto main = windows::main_window(app_);
  ASSERT_TRUE(main);
  // The labels follow the order of the two calls below: the first window gets n + 1 and the second
  // n + 2. Swapping the calls would swap which one is expected to close.
  const auto n = windows::extras().load();
  const std::string mine = "page-" + std::to_string(n + 1), theirs = "page-" + std::to_string(n + 2);
  ASSERT_TRUE(windows::extra_window(app_, *main, origin(), "/a"));
  ASSERT_TRUE(windows::extra_window(app_, *main, other.origin(), "/"));
  ASSERT_TRUE(loaded(mine, origin() + "/a"));
  ASSERT_TRUE(loaded(theirs, other.origin() + "/"));
  windows::close_extras_showing(app_, other.origin());
  ASSERT_TRUE(pump_until([&] { return !handle_->window(theirs); }));
  // A window closed too many would take a moment to disappear, so the two that must stay are
  // checked after a wait.
  pump_for(300ms);
  EXPECT_TRUE(handle_->window(mine));
  EXPECT_TRUE(handle_->window("main"));
}

// The windows tell what happens to their pages: each commit, and whether it
// shows another origin than before, and each extra window's end.
TEST_F(ServerPages, TellEachCommitWhetherItMovedAndEachClosedWindow) {
  // The handlers write here while the test reads, so both go through the mutex. last() returns a
  // copy, which stays valid after the lock is released.
  struct Told {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    std::string last() {
      std::lock_guard lock(mutex);
      return events.empty() ? "" : events.back();
    }
  };
  auto told = std::make_shared<Told>();
  windows::set_page_events(windows::PageEvents{
      .committed = [told](const app::Shared&, const std::string& label,
                          bool moved) { told->add(label + (moved ? " moved" : " stayed")); },
      .gone = [told](const app::Shared&, const std::string& label) { told->add(label + " gone"); },
  });
  ASSERT_TRUE(windows::show_server(app_));
  ASSERT_TRUE(loaded("main", origin() + "/"));
  // The first commit of a window counts as moved, as there is no earlier origin to compare with.
  // Going from / to /a on the same server then counts as stayed, and changing the server counts as
  // moved again.
  EXPECT_EQ(told->last(), "main moved");
  ASSERT_TRUE(windows::show_at(app_, origin(), "/a"));
  ASSERT_TRUE(loaded("main", origin() + "/a"));
  EXPECT_EQ(told->last(), "main stayed");

  fakes::Server other{fakes::Server::Scheme::Http};
  other.serve("/", R"(<!doctype html><div id="root"></div>)", 200, "text/html");
  app_->set_origin(other.origin());
  ASSERT_TRUE(windows::show_server(app_));
  ASSERT_TRUE(loaded("main", other.origin() + "/"));
  EXPECT_EQ(told->last(), "main moved");

  app_->set_origin(origin());
  auto main = windows::main_window(app_);
  ASSERT_TRUE(main);
  const std::string label = "page-" + std::to_string(windows::extras().load() + 1);
  ASSERT_TRUE(windows::extra_window(app_, *main, origin(), "/a"));
  ASSERT_TRUE(loaded(label, origin() + "/a"));
  // The origin is remembered per window: this server was shown in "main" before, but the new label
  // has no earlier commit and so it moved.
  EXPECT_EQ(told->last(), label + " moved");
  ASSERT_TRUE(handle_->window(label)->close());
  EXPECT_TRUE(pump_until([&] { return told->last() == label + " gone"; }));
  windows::set_page_events({});
}

TEST_F(ServerPages, MetersWindowKeepsItsMinimumAndItsPin) {
  app_->prefs().edit([](prefs::Prefs& p) {
    // The saved size lies below the minimum in both directions and is raised to 300 by 240. Unlike
    // a main frame that is too small, this one is not dropped: its place at 30,40 is kept.
    p.meters.frame = prefs::Frame{30, 40, 200, 100};
    p.meters.pinned = true;
  });
  windows::meters_window(app_);
  ASSERT_TRUE(pump_until([&] { return mapped("meters"); }));
  pump_for(300ms);
  auto g = geometry("meters");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->second.width, 300u);
  EXPECT_EQ(g->second.height, 240u);
  EXPECT_EQ(g->first.x, 30);
  EXPECT_EQ(g->first.y, 40);
  // A failed query counts as the answer that fails the check: false here, where the window must be
  // on top, and true below, where it must not be.
  EXPECT_TRUE(handle_->window("meters")->is_always_on_top().value_or(false));
  EXPECT_TRUE(app_->prefs().load().meters.open);
  EXPECT_TRUE(loaded("meters", origin() + "/meters"));
  EXPECT_TRUE(logged("windows: meters: asked; opening it"));

  windows::pin_meters(app_, false);
  EXPECT_FALSE(app_->prefs().load().meters.pinned);
  EXPECT_TRUE(pump_until([&] { return !handle_->window("meters")->is_always_on_top().value_or(true); }));
  // The window exists already, so this call must not build another. The log line carries its state
  // and frame as they were before it was brought forward.
  windows::meters_window(app_);
  EXPECT_TRUE(logged("windows: meters: asked; brought the open one forward (was shown, at 30,40 300x240)"));

  // Closed by the person while the app runs: no longer open at the next start.
  ASSERT_TRUE(handle_->window("meters")->close());
  ASSERT_TRUE(pump_until([&] { return !handle_->window("meters"); }));
  EXPECT_FALSE(app_->prefs().load().meters.open);
}

TEST_F(Rules, MetersWindowWithoutAServerOnlyLogsAndThePinIsKept) {
  windows::meters_window(app_);
  EXPECT_TRUE(logged("windows: meters: asked, but no server is chosen"));
  EXPECT_FALSE(handle_->window("meters"));
  // There is no meters window to change at this point, so the pin goes to the preferences alone,
  // where meters_window finds it when it opens one.
  windows::pin_meters(app_, true);
  EXPECT_TRUE(app_->prefs().load().meters.pinned);
}

TEST_F(Rules, UpdateWindowIsMadeOnceAndBroughtForwardAndTellsItsClose) {
  // Both calls below hand over a callback that raises this count. The final value of 1 shows that
  // the second call neither added its callback to the first nor told the close twice.
  int gone = 0;
  windows::update_window(app_, [&] { ++gone; });
  ASSERT_TRUE(pump_until([&] { return mapped("update"); }));
  windows::update_window(app_, [&] { ++gone; });
  pump_for(200ms);
  EXPECT_EQ(handle_->window_labels(), std::vector<std::string>{"update"});
  auto g = geometry("update");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->second.width, 440u);
  EXPECT_EQ(g->second.height, 260u);
  EXPECT_FALSE(handle_->window("update")->is_resizable().value_or(true));
  // On screen too: a window the person cannot resize still gets its size.
  GtkWidget* page = GTK_WIDGET(framework::native::webview(*handle_, "update"));
  // The size above is that of the window, and this one is what GTK has really given the page. It
  // is polled because the layout comes only after the window has been mapped.
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(page) == 440; }))
      << gtk_widget_get_allocated_width(page);
  EXPECT_EQ(gone, 0);
  (void)handle_->window("update")->close();
  ASSERT_TRUE(pump_until([&] { return !handle_->window("update"); }));
  EXPECT_EQ(gone, 1);
}

// Run by the suite windows_frames_at_scale_2 on a display scaled by 2.
class ScaleTwo : public AppTest {};

TEST_F(ScaleTwo, SavesFramesInPointsAndRestoresThem) {
  app_->prefs().edit([](prefs::Prefs& p) { p.main_frame = prefs::Frame{100, 50, 500, 400}; });
  auto window = windows::main_window(app_);
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return mapped("main"); }));
  pump_for(300ms);
  // The scale is a property of the display and cannot be set from here, so on an ordinary display
  // the test is skipped instead of failing.
  if (window->scale_factor().value_or(1) != 2) GTEST_SKIP() << "the display is not scaled by 2";
  auto g = geometry("main");
  ASSERT_TRUE(g);
  // Preferences hold points and the geometry is in pixels, so each number doubles: 100,50 becomes
  // 200,100, and 500 by 400 becomes 1000 by 800.
  EXPECT_EQ(g->first.x, 200);
  EXPECT_EQ(g->first.y, 100);
  EXPECT_EQ(g->second.width, 1000u);
  EXPECT_EQ(g->second.height, 800u);
  // With the saved frame gone, the value checked below must come from save_frames. It has to halve
  // the pixels again, or the window would grow at every start.
  app_->prefs().edit([](prefs::Prefs& p) { p.main_frame.reset(); });
  windows::save_frames(app_);
  EXPECT_EQ(app_->prefs().load().main_frame, (prefs::Frame{100, 50, 500, 400}));
}

}  // namespace
}  // namespace windows_test
