#pragma once
// The page commands of the app's own update: its view, the person's later,
// try again and restart, and moving the helper now.
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace app_shell {

using desktop_main::Caller;

// The update view, for the server's page or the app's own screens.
base::Result<nlohmann::ordered_json> update_state(const Caller& caller, app::App& app);
// Later for the ready version (kept as the preference `laterVersion`), or,
// with none ready, the failed install's note closed.
base::Status update_later(const Caller& caller, app::App& app);
// A person's check, unless one runs.
base::Status update_retry(const Caller& caller, app::App& app);
base::Status update_restart(const Caller& caller, app::App& app);
// The person's move of the helper onto the server's build, at once; then
// "ombrel:update" goes out with the new view.
base::Status helper_move_now(const Caller& caller, app::App& app);

}  // namespace app_shell
