/*
 * Makes the main window when first needed and decides what it shows: the app's own screens, a
 * chosen server's page, or the screen for a server that cannot be reached. show_screens and
 * show_at get the window through main_window, then point its web view at the page. Hiding from
 * full screen takes two steps, a request to leave and a delayed hide, and the table from leaving()
 * lets show_main call off the hide in between.
 */
#include "windows/main_window.h"

#include <chrono>
#include <thread>

#include "app/own_page.h"
#include "app/unreachable.h"
#include "applog/applog.h"
#include "bridge/inside_path.h"
#include "framework/app.h"
#include "server/reach.h"
#include "watch/watch.h"
#include "windows/builder.h"
#include "windows/frames.h"
#include "windows/rules.h"

namespace windows {

namespace {

// A fixed wait: hide_main does not listen for the end of the change.
constexpr auto kLeaveFullScreen = std::chrono::milliseconds(1500);

}  // namespace

// An entry in `hide` means the window is on its way out of full screen; its value says whether to
// hide it at the end. Take the table's mutex before touching it.
Leaving& leaving() {
  static Leaving table;
  return table;
}

base::Result<framework::Window> main_window(const app::Shared& app) {
  const auto& handle = app->handle();
  if (auto existing = handle->window(kMain)) return *existing;
  auto prefs = app->prefs().load();
  auto b = builder(app, kMain, "index.html");
  b.window.size = {kMainWidth, kMainHeight};
  b.window.min_size = framework::Size{kMinWidth, kMinHeight};
  // A saved frame below the minimum in either direction is dropped whole, position included, and
  // the window opens centred at the default size.
  if (prefs.main_frame && prefs.main_frame->width >= kMinWidth &&
      prefs.main_frame->height >= kMinHeight) {
    b.window.size = {prefs.main_frame->width, prefs.main_frame->height};
    b.window.position = framework::Point{prefs.main_frame->x, prefs.main_frame->y};
  }
  auto made = b.build(app);
  if (!made) {
    app->log("windows: main: " + made.error());
    return made;
  }
  if (!b.window.position) (void)made->center();
  watch::arm(app, kMain, watch::kMade);
  handle_main_events(app);
  // Made hidden and shown here, so a start at log-in never flashes it.
  if (!app->hidden() && !app->self_test()) (void)made->show();
  return made;
}

void show_main(const app::Shared& app) {
  // The self-test decides itself which windows it shows.
  if (app->quitting || app->self_test()) return;
  {
    auto& table = leaving();
    std::lock_guard lock(table.mutex);
    // Calls off a waiting hide, which would otherwise take the window away just after it was asked
    // for. The entry is kept, not erased, so frames are still not saved during the change.
    if (auto it = table.hide.find(kMain); it != table.hide.end()) it->second = false;
  }
  auto window = main_window(app);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  watch::say_shown(app, kMain, true);
}

// Returns 0 when there is no full screen to leave and the caller may hide at once, 1 when this
// call began the exit and the caller must plan the hide, and 2 when an exit is already under way
// whose task will do it.
int leave_full_screen(const framework::Window& window) {
  bool full = window.is_visible().value_or(false) && window.is_fullscreen().value_or(false);
  auto& table = leaving();
  std::unique_lock lock(table.mutex);
  auto it = table.hide.find(window.label());
  if (full) {
    bool had = it != table.hide.end();
    table.hide[window.label()] = true;
    // Released before the window call, as an event handler it sets off may take the same mutex
    // through save_frames.
    lock.unlock();
    (void)window.set_fullscreen(false);
    return had ? 2 : 1;
  }
  // No longer in full screen, but the delayed task has not run yet. Setting true again matters
  // when the window was closed, shown and closed once more within the wait: show_main had set
  // false.
  if (it != table.hide.end()) {
    it->second = true;
    return 2;
  }
  return 0;
}

void hide_main(const app::Shared& app, const framework::Window& window) {
  switch (leave_full_screen(window)) {
    case 0:
      (void)window.hide();
      return;
    case 1:
      // Hidden once the window has come out of full screen.
      std::thread([app, window] {
        std::this_thread::sleep_for(kLeaveFullScreen);
        app->handle()->run_on_main([app, window] {
          auto& table = leaving();
          bool hide = false;
          {
            std::lock_guard lock(table.mutex);
            if (auto it = table.hide.find(window.label()); it != table.hide.end()) {
              hide = it->second;
              // Erased before save_frames below, which skips a window that still has an entry and
              // takes this same mutex.
              table.hide.erase(it);
            }
          }
          if (hide) (void)window.hide();
          save_frames(app);
        });
      }).detach();
      return;
    default:
      return;
  }
}

void show_screens(const app::Shared& app) {
  (void)main_window(app);
  auto view = app->handle()->webview(kMain);
  if (!view) return;
  // A page of the app's own is left as it is, without a reload or a new watch.
  if (auto url = view->url(); url && app::is_local(*url)) return;
  app->bars_ready.with([](auto& ready) { ready.erase(kMain); });
  watch::arm(app, kMain, watch::kScreens);
  (void)view->load_url(framework::App::page_url("index.html"));
}

// True only when a load was asked for; false also when the server already shows and nothing needed
// doing.
bool show_at(const app::Shared& app, const std::string& origin,
             const std::optional<std::string>& path) {
  auto address = bridge::address_at(origin, path.value_or("/"));
  if (!address && path) {
    // The server still shows, at its start page, rather than nothing at all.
    app->log("windows: main: refused to show " + applog::outside(*path) + " on " +
             applog::outside(origin) + ": not a path inside that server; showing it at /");
    // Goes round once at most: the second call has no path, so it cannot come back to this branch.
    return show_at(app, origin, std::nullopt);
  }
  if (!address) {
    app->log("windows: main: refused to show " + applog::outside(origin) + ": not a server");
    return false;
  }
  app->set_screen(app::screen::Server{});
  if (!main_window(app)) return false;
  auto view = app->handle()->webview(kMain);
  if (!view) return false;
  if (!path) {
    if (auto current = view->url()) {
      auto parsed = base::Url::parse(*current);
      if (parsed && server::same_origin(*parsed, origin)) return false;
    }
  }
  app->bars_ready.with([](auto& ready) { ready.erase(kMain); });
  watch::arm(app, kMain, watch::kServerPage);
  (void)view->load_url(address->href());
  return true;
}

// False both when no server is chosen and when its page already shows.
bool show_server(const app::Shared& app) {
  auto chosen = app->origin();
  return chosen && show_at(app, *chosen, std::nullopt);
}

void show_ombrels(const app::Shared& app) {
  if (!app->origin()) return;
  app->set_screen(app::screen::Ombrels{});
  show_screens(app);
  show_main(app);
}

// Gives the matching entry of known_origins, not the text of the page's address; a page on another
// origin, such as the app's own screens, gives none.
std::optional<std::string> main_origin(const app::Shared& app) {
  // An app record without windows (a helper's state may come before them).
  const auto& handle = app->handle();
  if (!handle) return std::nullopt;
  auto view = handle->webview(kMain);
  if (!view) return std::nullopt;
  auto url = view->url();
  if (!url) return std::nullopt;
  auto parsed = base::Url::parse(*url);
  if (!parsed) return std::nullopt;
  for (const auto& origin : known_origins(*app))
    if (server::same_origin(*parsed, origin)) return origin;
  return std::nullopt;
}

// True means the failure is taken care of here; a URL that does not parse or is on no known origin
// is left to the caller.
bool main_page_failed(const app::Shared& app, const std::string& url) {
  auto parsed = base::Url::parse(url);
  if (!parsed) return false;
  std::optional<std::string> origin;
  for (const auto& known : known_origins(*app))
    if (server::same_origin(*parsed, known)) {
      origin = known;
      break;
    }
  if (!origin) return false;
  app->log("windows: main: " + applog::outside(parsed->origin()) +
           " did not answer for its page: showing Can't reach");
  // On a later turn, out of the engine's report of the failure.
  app->handle()->run_later([app, origin = *origin] {
    app->set_screen(
        app::screen::Unreachable{origin, app::cannot_reach_words(origin), app::down_since(origin)});
    show_screens(app);
  });
  return true;
}

}  // namespace windows
