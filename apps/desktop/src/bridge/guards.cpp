/*
 * Works out who a page command's call comes from, using the window label, web view label and
 * address the call carries. page_origin tests the window, the chosen server, the address and then
 * what the web view has committed to, and the other server guards start from it and mostly pass
 * its refusal on. from_screens looks at no server, so the app's own screens pass even before one
 * is chosen.
 */
#include "bridge/guards.h"

#include "account/hosted.h"
#include "app/app.h"
#include "app/lookups.h"
#include "app/own_page.h"
#include "base/url.h"
#include "bridge/committed.h"
#include "server/reach.h"

namespace bridge {

namespace {

// The calling page's address, as the call carries it.
base::Result<base::Url> page_url(const desktop_main::Caller& caller) {
  if (caller.url.empty()) return base::fail("{}", kUnreadable);
  auto url = base::Url::parse(caller.url);
  if (!url) return base::fail("{}", kUnreadable);
  return url;
}

// Both labels must match, so another web view placed inside the main window does not count as the
// main screen.
bool own_screens_in(const desktop_main::Caller& caller, const char* label) {
  return app::own_page(caller.url) && caller.window == label && caller.webview == label;
}

}  // namespace

bool page_window(const std::string& label) {
  constexpr std::string_view prefix = "page-";
  // "page-" alone is refused for having no digits; "page-12" passes and "page-1a" does not.
  if (label.size() <= prefix.size() || !label.starts_with(prefix)) return false;
  for (std::size_t i = prefix.size(); i < label.size(); ++i)
    if (label[i] < '0' || label[i] > '9') return false;
  return true;
}

bool server_window(const std::string& label) {
  return label == "main" || label == "door" || label == "meters" || page_window(label);
}

base::Result<std::string> page_origin(const desktop_main::Caller& caller, const app::App& app) {
  if (!server_window(caller.window)) return base::fail("{}", kNotOurWindow);
  auto chosen = app.origin();
  if (!chosen) return base::fail("{}", kNoServer);
  auto url = page_url(caller);
  if (!url) return std::unexpected(url.error());

  std::optional<std::string> candidate;
  if (server::same_origin(*url, *chosen)) {
    // The stored spelling of the origin is given back, not the one in the page's address, so
    // callers can use it to look the server up.
    candidate = std::move(chosen);
  } else if (caller.window != "meters") {
    // The meters window never gets here: it may speak only for the chosen server, not for the
    // others the app knows.
    for (auto& origin : app::known(app)) {
      if (server::same_origin(*url, origin)) {
        candidate = std::move(origin);
        break;
      }
    }
  }
  if (!candidate) return base::fail("{}", kNotOurPage);
  // A matching address is not enough, because the web view may already be on its way to another
  // origin.
  if (!committed_is(app, caller.webview, *candidate)) return base::fail("{}", kLeaving);
  return std::move(*candidate);
}

base::Status from_screens(const desktop_main::Caller& caller) {
  // Asked first so that an unreadable address is refused as such, and not as a page that isn't one
  // of the app's screens.
  if (auto url = page_url(caller); !url) return std::unexpected(url.error());
  if (own_screens_in(caller, "main")) return {};
  return base::fail("{}", kOnlyScreens);
}

base::Status either(const desktop_main::Caller& caller, const app::App& app) {
  // The refusals of the first two guards are dropped; a caller that fails everything hears only
  // kUnreadable or kOnlyScreens.
  if (page_origin(caller, app)) return {};
  if (from_screens(caller)) return {};
  if (auto url = page_url(caller); !url) return std::unexpected(url.error());
  if (own_screens_in(caller, "update")) return {};
  return base::fail("{}", kOnlyScreens);
}

base::Status from_hosted(const desktop_main::Caller& caller, const app::App& app) {
  auto origin = page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  // The hosted page in a door, meters or page window is refused too.
  if (*origin == account::hosted_origin() && caller.window == "main") return {};
  return base::fail("Only {}' own page may say this.", account::maker_domain());
}

base::Status from_server(const desktop_main::Caller& caller, const app::App& app) {
  auto origin = page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  return {};
}

base::Result<helper::Keeper> page_keeper(const desktop_main::Caller& caller,
                                         const app::App& app) {
  auto origin = page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  if (auto keeper = app::keeper_for(app, *origin)) return std::move(*keeper);
  return base::fail("{}", kNoKeeper);
}

}  // namespace bridge
