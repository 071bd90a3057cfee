#pragma once
// Reaching the chosen server: its app file, then its page in the main window
// and the helper brought to its build, or the unreachable screen with a plain
// sentence and the moment since when it has been out of reach.
#include <optional>
#include <string>

#include "app/app.h"
#include "base/result.h"

namespace app_shell {

// The loading screen, then the reach on the blocking pool; returns at once.
void reach(const app::Shared& app, const std::string& origin,
           const std::optional<std::string>& path);
// The loading screen, when the main window shows the app's own screens.
void opening(const app::Shared& app);
// Reaches `origin` when it is the chosen server, else moves the main window there.
void reach_any(const app::Shared& app, const std::string& origin,
               const std::optional<std::string>& path);
// The page command: tries again what the current screen waits for.
base::Status try_again(const app::Shared& app);
// The tray's run-here item: the app runs the helper again, not the background service.
void run_here(const app::Shared& app);

}  // namespace app_shell
