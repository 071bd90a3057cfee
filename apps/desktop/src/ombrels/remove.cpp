/*
 * Removes one server from the app, choosing the path by comparing its origin with the chosen
 * server, then the old sign-in, then the other held servers. Each path edits the preferences
 * before it touches helpers or files, so the home is already listed in `to_forget` if a later step
 * fails. Checks that can refuse come before that edit; after it, failures are logged or reported
 * as problems and the removal goes on. Depending on the path, the app then restarts or carries on
 * and leaves the clearing to `forget_waiting`.
 */
#include "ombrels/remove.h"

#include <algorithm>

#include "app/chosen_helper.h"
#include "app/lookups.h"
#include "app/main_view.h"
#include "app/restart.h"
#include "applog/applog.h"
#include "base/utf8.h"
#include "dictate/slot.h"
#include "identity/homes.h"
#include "login_service/service.h"
#include "ombrels/forget.h"
#include "ombrels/hold.h"
#include "ombrels/last_orgs.h"
#include "ombrels/old_first.h"
#include "windows/extra.h"
#include "windows/main_window.h"

namespace ombrels {
namespace {

constexpr const char* kWhere = "ombrels";

// Without a front door there is no list to change. A failure is told to the person but not
// returned, so it cannot hold up the removal.
void take_off_list(const app::Shared& app, const std::string& origin) {
  auto front = app->front_door.get();
  if (!front) return;
  if (auto off = front->remove_from_list(app->home(), origin); !off)
    app->problem(kOffListFailed, kWhere, off.error());
}

// Every helper of this app stops before a restart.
void stop_helpers(const app::Shared& app) {
  app::stop_keeper(app);
  stop_others(*app);
}

// Clears `home`'s own files now, for the background service is about to
// start again over it, and restarts that service.
void clear_for_service(const app::Shared& app, const std::filesystem::path& home) {
  // `false` asks for the server's own files only, not the whole home. A failed clear does not keep
  // the service down: it is reported and the restart still follows.
  if (auto cleared = clear_home(home, false, keystore_of(*app)); !cleared)
    app->problem(kClearFailed, kWhere, cleared.error());
  if (auto back = login_service::restart_service(login_service::kHelperLabel); !back)
    app->problem(kServiceNotBack, kWhere, back.error());
}

// Both refusals come before the first change, so a refused call leaves the preferences, the
// helpers and the files as they were.
base::Status remove_first(const app::Shared& app, const std::string& origin,
                          const std::optional<std::string>& next) {
  const auto prefs = app->prefs().load();
  // An empty `next` is accepted only when no other server is listed; the app then ends up with no
  // chosen server.
  if (!next && !prefs.others.empty()) return base::fail(kChooseNext);
  if (next && std::none_of(prefs.others.begin(), prefs.others.end(),
                           [&](const prefs::OtherOmbrel& o) { return o.origin == *next; }))
    return base::fail(kNotOurs);
  // Read before the edit below, which rewrites `server` and `first_beside` in the preferences.
  const bool beside = app->held_beside;
  const auto home = app->first_home();
  app->log(fmt::format("ombrels: removing the first Ombrel, {}; {}", applog::outside(origin),
                       next ? fmt::format("{} updates the app from now on", applog::outside(*next))
                            : std::string("no Ombrel is left")));
  // `beside` is passed as `whole`: a first server with a home beside the Ombrel home loses all of
  // it, while one living in the Ombrel home loses only its own files.
  app->prefs().edit([&](prefs::Prefs& p) { remove_from_prefs(p, origin, next, home, beside); });
  last_orgs::erase(origin);
  if (beside) take_off_list(app, origin);
  dictate::shutdown(*app);
  stop_helpers(app);
  // This comes after the helpers have stopped and before the app restarts, so the service starts
  // again over a home that has already been cleared.
  if (!beside && login_service::helper_loaded()) clear_for_service(app, home);
  app::restart(app);
  return {};
}

// Four cases. Not beside, no service: stop the helpers, clear now, restart the app. Not beside,
// service loaded: stop the helpers, clear, restart the service, then the app. Beside, service
// loaded: clear and restart the service while the app runs on. Beside, no service: the home is
// left to `forget_waiting`.
base::Status remove_old_first(const app::Shared& app, const std::string& origin) {
  app->log(fmt::format("ombrels: removing the old sign-in in {}, {}",
                       applog::outside(app->home().string()), applog::outside(origin)));
  app->prefs().edit([&](prefs::Prefs& p) { forget_old_first(p, origin, app->home()); });
  last_orgs::erase(origin);
  const bool loaded = login_service::helper_loaded();
  const bool beside = app->held_beside;
  if (!beside) {
    stop_helpers(app);
    if (!loaded) {
      // `false` because the Ombrel home is never accepted as a home to clear whole.
      forget_now(*app, {app->home().string(), false});
      app::restart(app);
      return {};
    }
  }
  if (loaded) {
    clear_for_service(app, app->home());
    if (!beside) {
      app::restart(app);
      return {};
    }
  }
  app->status_changed();
  forget_waiting(app);
  return {};
}

base::Status remove_other(const app::Shared& app, const std::string& origin) {
  // Worked out before anything is removed, since it decides at the end whether the main window
  // must be drawn again.
  const bool shown = app->handle() && windows::main_origin(app) == origin;
  const auto home = identity::home_for(app->home(), origin);
  app->prefs().edit(
      [&](prefs::Prefs& p) { remove_from_prefs(p, origin, std::nullopt, home, true); });
  last_orgs::erase(origin);
  // The keeper is copied out and its entry erased inside `with`; stopping it waits until after
  // that call. An origin that is not in the list leaves `taken` empty and the removal goes on.
  std::optional<helper::Keeper> taken;
  app->others.with([&](std::vector<app::Other>& others) {
    auto it = std::find_if(others.begin(), others.end(),
                           [&](const app::Other& o) { return o.origin == origin; });
    if (it == others.end()) return;
    taken = it->keeper;
    others.erase(it);
  });
  app->log(fmt::format("ombrels: removing {} from this computer", applog::outside(origin)));
  const auto front = app->front_door.get();
  // With `app->front` set, the front door is asked to drop the server. Otherwise the keeper is
  // stopped directly, but only if it has no route and the front door is not run by the service.
  if (app->front.get() && front) {
    if (auto dropped = front->remove(origin); !dropped)
      app->log(fmt::format("ombrels: the front door did not take {} off its list: {}",
                           applog::outside(origin), applog::outside(dropped.error())));
  } else if (taken && !taken->route() && !(front && front->by_service())) {
    taken->stop();
  }
  take_off_list(app, origin);
  if (app->handle()) {
    windows::close_extras_showing(app, origin);
    // Only a main window that showed this server and is on the server screen is drawn again; other
    // screens stay as they are.
    if (shown && std::holds_alternative<app::screen::Server>(app->screen()))
      app::on_main(app, [app] { windows::show_server(app); });
  }
  app->status_changed();
  forget_waiting(app);
  return {};
}

}  // namespace

// Example: with server A and others B and C, removing A with next B leaves server B, others C and
// `first_beside` true. Removing C instead only shortens the list, for `next` counts only when
// `origin` is the chosen server.
void remove_from_prefs(prefs::Prefs& p, const std::string& origin,
                       const std::optional<std::string>& next, const std::filesystem::path& home,
                       bool whole) {
  const bool chosen = p.server == origin;
  std::erase_if(p.others, [&](const prefs::OtherOmbrel& o) {
    return o.origin == origin || (chosen && next && o.origin == *next);
  });
  p.seen_orgs.erase(origin);
  std::erase_if(p.to_remember, [&](const account::Remembered& r) { return r.address == origin; });
  prefs::Forget entry{base::utf8::sanitize(home.native()), whole};
  // An equal entry is not added again, so repeating a removal does not grow the list.
  if (std::find(p.to_forget.begin(), p.to_forget.end(), entry) == p.to_forget.end())
    p.to_forget.push_back(std::move(entry));
  if (chosen) {
    p.server = next;
    // A server taken from the others keeps its own home, so it is beside; with no `next` there is
    // no chosen server and this is false.
    p.first_beside = next.has_value();
    p.later_version.reset();
  }
}

// The first match wins, and only the first server's removal uses `next`. An origin that matches
// none of the three is refused with nothing changed.
base::Status remove(const app::Shared& app, const std::string& origin,
                    const std::optional<std::string>& next) {
  if (app->origin() == origin) return remove_first(app, origin, next);
  if (old_first(*app) == origin) return remove_old_first(app, origin);
  if (!app::is_other(*app, origin)) return base::fail(kNotOurs);
  return remove_other(app, origin);
}

}  // namespace ombrels
