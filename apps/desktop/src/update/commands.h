#pragma once
// The page commands of the app's own update: its view, the person's later,
// try again and restart.
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "main/dispatch/call.h"

namespace app {
class App;
}

namespace update {

using desktop_main::Caller;

base::Result<nlohmann::ordered_json> update_state(const Caller& caller, app::App& app);
// Later for the ready version (kept as the preference `laterVersion`), or,
// with none ready, the failed install's note closed.
base::Status update_later(const Caller& caller, app::App& app);
// A person's check, unless one runs.
base::Status update_retry(const Caller& caller, app::App& app);
base::Status update_restart(const Caller& caller, app::App& app);

}  // namespace update
