#include "term_links/open.h"

#include <set>

#include "app/lookups.h"
#include "app/moves.h"
#include "app/own_page.h"
#include "framework/app.h"
#include "framework/plugins/desktop.h"
#include "term_links/route.h"
#include "windows/main_window.h"

namespace term_links {

namespace {

// The servers this app knows: the chosen one and every other held server.
std::set<std::string> held_origins(const app::App& app) {
  auto origins = app::known(app);
  return {origins.begin(), origins.end()};
}

base::Status outside(const app::App& app, const std::string& url) {
  const auto& handle = app.handle();
  auto* opener = handle ? handle->plugin<framework::plugins::Opener>() : nullptr;
  if (!opener) return base::fail("This computer has no program to open {} with.", url);
  return opener->open(url);
}

}  // namespace

base::Status terminal_page(const desktop_main::Caller& caller) {
  if (caller.window == windows::kMain && app::is_local(caller.url) &&
      (caller.webview == "drawer-term" || caller.webview == "card-term"))
    return {};
  return base::fail("{}", kOnlyTerminalPages);
}

base::Status term_open_link(const desktop_main::Caller& caller, app::App& app,
                            const std::string& url) {
  if (auto ok = terminal_page(caller); !ok) return ok;
  auto destination = route(url, held_origins(app));
  if (auto* link = std::get_if<to::AppLink>(&destination)) {
    // Handled exactly as a deep link delivered to the app.
    app::open_link(app.shared_from_this(), link->link);
    return {};
  }
  if (auto* page = std::get_if<to::ServerPage>(&destination)) {
    // The main window goes to that server when it shows another, or a
    // screen, and its page is told the path once its bar is ready.
    app::open_path_on(app.shared_from_this(), page->origin, page->path);
    return {};
  }
  if (auto* out = std::get_if<to::Outside>(&destination)) return outside(app, out->url);
  return base::fail("{}", kRefused);
}

}  // namespace term_links
