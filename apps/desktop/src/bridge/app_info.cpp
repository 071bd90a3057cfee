/*
 * Builds the facts a page reads about the app it runs in. `concerned` first settles which server
 * the answer is about, and the values that depend on a server are then drawn from that one choice,
 * so origin, computer and helper state belong together.
 */
#include "bridge/app_info.h"

#include "account/hosted.h"
#include "app/app.h"
#include "app/lookups.h"
#include "bridge/bar.h"
#include "bridge/guards.h"

namespace bridge {

namespace {

struct Concerned {
  std::optional<std::string> origin;
  std::optional<prefs::Computer> computer;
  helper::HelperState helper;
  bool chosen = true;  // the chosen server (or none), not another held one
};

Concerned concerned(const desktop_main::Caller& caller, const app::App& app) {
  auto origin = page_origin(caller, app);
  // A caller without a page origin is answered for the chosen server, just like that server's own
  // pages. For another server, a missing keeper gives an empty helper state rather than an error.
  if (!origin || *origin == app.origin())
    return {app.origin(), app.computer(), app.helper_state(), true};
  auto keeper = app::keeper_for(app, *origin);
  return {*origin, app::computer_for(app, *origin),
          keeper ? keeper->state() : helper::HelperState::empty(""), false};
}

nlohmann::ordered_json computer_json(const std::optional<prefs::Computer>& computer) {
  if (!computer) return nullptr;
  return {{"id", computer->id}, {"name", computer->name}};
}

}  // namespace

base::Result<nlohmann::ordered_json> app_info(const desktop_main::Caller& caller, app::App& app) {
  if (auto ok = either(caller, app); !ok) return std::unexpected(ok.error());
  const bool main = caller.window == "main";
  Concerned server = concerned(caller, app);
  // These features need both the main window and the chosen server: a page of another held server
  // in "main" gets `cardTerm` true but `termWorkspace` false.
  const bool terminals = main && server.chosen;
  nlohmann::ordered_json api = nullptr;
  // `api` stays null when there is no server or its file cannot be had, and the page then reads
  // null under `apiFetch`.
  if (server.origin)
    if (auto file = app::file_for(app, *server.origin)) api = file->api;

  // An ordered object keeps insertion order, so moving an assignment below moves its key in the
  // answer.
  nlohmann::ordered_json info;
  info["app"] = "Ombrel";
  info["version"] = app.version();
  info["build"] = app.build();
  info["follow"] = app.follow_view();
  info["system"] = "linux";
  info["dev"] = false;
  info["window"] = caller.window;
  info["computer"] = computer_json(server.computer);
  info["helper"] = helper::to_ordered_json(server.helper);
  info["bar"] = Bar{}.to_json();
  info["server"] = server.origin ? nlohmann::ordered_json(*server.origin) : nullptr;
  info["linkScheme"] = "ombrel";
  info["cardTerm"] = main;
  info["ombrelAccount"] = server.origin && account::on_list(app, *server.origin);
  info["keptTerm"] = main;
  info["ombrelsScreen"] = true;
  info["termWorkspace"] = terminals;
  info["termRemote"] = terminals;
  info["termAgent"] = terminals;
  info["termSeal"] = terminals;
  info["huddleBridge"] = 1;
  info["huddleClaude"] = main;
  info["apiFetch"] = std::move(api);
  info["termHoles"] = true;
  info["ownMeters"] = true;
  info["newWindow"] = true;
  return info;
}

}  // namespace bridge
