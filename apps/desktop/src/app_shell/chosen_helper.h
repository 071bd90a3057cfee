#pragma once
// The chosen server's helper: starting and stopping the keeper that serves
// it, the app's reactions to the keeper's announcements (problems, log lines,
// the takeover screen, the app mark, events to pages), and switching the app
// to another server. The modules below the shell reach the keeper through
// app/chosen_helper.h and leave overlays through app/moves.h.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "helper/state.h"

namespace app_shell {

// Starts the keeper of the chosen server's helper unless one is there; two
// callers at once never make two keepers.
void start_keeper(const app::Shared& app);
// Stops it; returns once it has stopped.
void stop_keeper(const app::Shared& app);
// One JSON value the helper announced: "keeper" and "open" events count.
void helper_event(const app::Shared& app, const nlohmann::json& value);
// The takeover screen: another helper already runs here.
void show_takeover(const app::Shared& app, const helper::HelperState& state);
// Leaves an overlay screen for the sign-in screen, the reach or the server's page.
void after_overlay(const app::Shared& app);
// Chooses `origin`: reaches it, or restarts the app for it when another server was chosen.
void choose_server(const app::Shared& app, const std::string& origin,
                   const std::optional<std::string>& path);

}  // namespace app_shell
