/*
 * Takes servers on and keeps one keeper for each in the app's shared list of others. A keeper
 * comes from one of three places: the front door's service, a route through a running front door,
 * or a helper that the app starts itself. The preferences are written first, because a server's
 * position there becomes the index for its helper's environment. Holds may overlap, so the shared
 * list is checked again under its lock whenever an entry is added.
 */
#include "ombrels/hold.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "account/hosted.h"
#include "app/chosen_helper.h"
#include "app/lookups.h"
#include "app/moves.h"
#include "applog/applog.h"
#include "base/file.h"
#include "bridge/allow.h"
#include "bridge/inside_path.h"
#include "helper/copies.h"
#include "identity/homes.h"
#include "ombrels/env.h"
#include "windows/main_window.h"
#include "windows/rules.h"

namespace ombrels {
namespace {

constexpr const char* kWhere = "ombrels";

// The position found here must come from the same preferences that the later start reads, or a
// helper would change its port block between runs.
std::optional<std::uint32_t> index_in(const prefs::Prefs& p, const std::string& origin) {
  for (std::size_t i = 0; i < p.others.size(); ++i)
    if (p.others[i].origin == origin) return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// Adds the entry unless a hold that overlapped this one added the origin
// first; false then.
bool add_entry(app::App& app, app::Other entry) {
  // Search and insertion happen under one lock; with two separate steps, two overlapping holds
  // could both find the origin missing and both add it.
  return app.others.with([&](std::vector<app::Other>& others) {
    for (const auto& o : others)
      if (o.origin == entry.origin) return false;
    others.push_back(std::move(entry));
    return true;
  });
}

// The first server's helper learns that other servers are held now.
void restart_first(app::App& app) {
  if (app.held_beside) return;
  app.keeper.with([&](std::optional<helper::Keeper>& keeper) {
    if (!keeper) return;
    // The environment is set before the restart so that the new process starts with it. While no
    // other server was listed, the first helper ran without these variables.
    keeper->set_env(first_env(app));
    keeper->restart();
  });
}

}  // namespace

void hold(const app::Shared& app, const std::string& origin, const server::ServerFile& file) {
  if (app->origin() == origin || app::is_other(*app, origin)) return;
  // The edit looks for the origin itself, so holding a server that is already saved adds no second
  // line and keeps its index.
  auto prefs = app->prefs().edit([&](prefs::Prefs& p) {
    if (!index_in(p, origin)) p.others.push_back({origin, file.name});
  });
  app->log(fmt::format("ombrels: added {} ({})", applog::outside(file.name),
                       applog::outside(origin)));
  const std::uint32_t index = index_in(prefs, origin).value_or(0);
  bridge::allow_server(*app, origin);

  const auto front = app->front_door.get();
  if (front && front->by_service()) {
    if (auto added = front->add_for_service(origin, file.name); !added)
      app->problem(kNotOnList, kWhere, added.error());
    // With the service in charge the app starts no helper of its own, and the first helper is not
    // restarted either. The entry is added even when the front door's list refused the server;
    // that is only reported.
    app->others.with([&](std::vector<app::Other>& others) {
      for (const auto& o : others)
        if (o.origin == origin) return;
      others.push_back({file, origin, file.name, front->service_keeper(origin)});
    });
    return;
  }
  if (front && front->ensure()) {
    if (auto routed = front->routed_other(origin)) {
      // The entry goes in before the front door is told, and the telling runs on its own thread,
      // so the caller does not wait for it. The thread holds its own references to the app and the
      // front door.
      add_entry(*app, {file, origin, file.name, *routed});
      std::thread([app, front, origin, name = file.name, index] {
        if (auto added = front->add(origin, name, index); !added)
          app->problem(kNotOnList, kWhere, added.error());
      }).detach();
      return;
    }
  }
  // Reached without a front door, when it could not be made ready, or when it gave no route.
  if (auto keeper = start_other(app, index, {origin, file.name})) {
    // A keeper that lost the race to an overlapping hold goes again.
    if (!add_entry(*app, {file, origin, file.name, *keeper})) keeper->stop();
  }
  restart_first(*app);
}

void add(const app::Shared& app, const std::string& origin, const server::ServerFile& file,
         const std::optional<std::string>& path) {
  const std::string name = file.name;
  hold(app, origin, file);
  account::remember(*app, origin, name);
  show(app, origin, path);
}

void show(const app::Shared& app, const std::string& origin,
          const std::optional<std::string>& path) {
  app::move_to(app, origin, path);
  windows::show_main(app);
}

std::optional<helper::Keeper> start_other(const app::Shared& app, std::uint32_t index,
                                          const prefs::OtherOmbrel& entry) {
  auto shipped = app->find_shipped();
  if (!shipped) {
    app->problem(kNoHelper, kWhere, shipped.error());
    return std::nullopt;
  }
  // The app holds the keeper and the keeper holds this callback, so a strong pointer here would
  // keep the app alive for ever. An event that arrives after the app is gone does nothing.
  std::weak_ptr<app::App> weak = app;
  auto on_event = [weak, origin = entry.origin](const nlohmann::json& event) {
    if (auto app = weak.lock()) other_event(app, origin, event);
  };
  const auto home = identity::home_for(app->home(), entry.origin);
  (void)base::make_private_folder(home);  // the keeper reports what then fails
  auto keeper = helper::Keeper::make(home, *shipped, app->log_file(), std::move(on_event),
                                     helper::copy_installer(), app->clock());
  // Must come before the start, since the helper's home and ports are passed this way.
  keeper.set_env(other_env(*app, index, entry.origin));
  keeper.start();
  app->log(fmt::format("ombrels: started the helper for {} ({})", applog::outside(entry.name),
                       applog::outside(entry.origin)));
  return keeper;
}

void start_others(const app::Shared& app) {
  const auto prefs = app->prefs().load();
  const auto chosen = app->origin();
  const auto front = app->front_door.get();
  // The index counts skipped servers too: if the first of three is the chosen one, the others
  // still get 1 and 2, the same indices that a hold would give them.
  for (std::size_t i = 0; i < prefs.others.size(); ++i) {
    if (app->quitting) return;
    const auto& entry = prefs.others[i];
    if (app::is_other(*app, entry.origin) || chosen == entry.origin) continue;
    bridge::allow_server(*app, entry.origin);
    std::optional<helper::Keeper> keeper;
    // An own helper is started only without a front door or when that has fallen back; otherwise a
    // server without a route is left out for this run.
    if (front && front->by_service())
      keeper = front->service_keeper(entry.origin);
    else if (!front || front->fallback())
      keeper = start_other(app, static_cast<std::uint32_t>(i), entry);
    else
      keeper = front->routed_other(entry.origin);
    if (!keeper) continue;
    // No server file is known yet at start-up; it is read once the entry is in the list.
    if (!add_entry(*app, {std::nullopt, entry.origin, entry.name, *keeper})) continue;
    // A quit begun meanwhile may have stopped the others before this one was
    // among them (the quit is marked before it stops them).
    if (app->quitting) {
      keeper->stop();
      return;
    }
    app::read_file(app, entry.origin);
  }
}

void stop_others(const app::App& app) {
  std::vector<helper::Keeper> keepers;
  // The keepers are copied out first, so the list's lock is not held while helpers are being
  // stopped.
  app.others.with([&](const std::vector<app::Other>& others) {
    for (const auto& o : others) keepers.push_back(o.keeper);
  });
  for (const auto& k : keepers) k.stop();
}

void other_event(const app::Shared& app, const std::string& origin, const nlohmann::json& event) {
  // Events come from another process, so their shape is checked at each step and anything
  // unexpected is dropped silently.
  if (app->quitting || !event.is_object()) return;
  auto kind = event.find("event");
  if (kind == event.end() || !kind->is_string()) return;
  if (*kind == "open") {
    auto path = event.find("path");
    if (path == event.end() || !path->is_string()) return;
    // Only a path that passes this check is opened.
    if (auto inside = bridge::inside_path(path->get<std::string>()))
      app::open_path_on(app, origin, *inside);
  } else if (*kind == "keeper") {
    // Without a window framework (tests) there is no page to tell.
    if (auto keeper = app::keeper_for(*app, origin); keeper && app->handle())
      windows::emit_helper(app, origin, keeper->state());
    app->status_changed();
  }
}

}  // namespace ombrels
