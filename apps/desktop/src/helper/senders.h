#pragma once
// The small request senders that belong to the keeper: the retries of the
// tray's run-here action and of the screens' "try again", and the long wait
// while this computer is being added to a server.
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "helper/keeper.h"

namespace helper {

// {"cmd": "retry"}, waiting 5 s for the answer.
base::Result<nlohmann::json> retry(const Keeper& keeper);

// {"cmd": "login-collect"}, waiting up to 11 minutes for the sign-in.
base::Result<nlohmann::json> login_collect(const Keeper& keeper);

// What the retry after the run-here action needs of the app.
struct RunHere {
  std::function<std::optional<Keeper>()> keeper;  // the chosen server's, taken under its lock
  std::function<void(const HelperState&)> show_takeover;  // another helper already runs here
  std::function<void()> refresh_tray;
};

// On a thread of its own: asks the app's helper to retry, shows the takeover
// screen when it reports that another helper runs here, and refreshes the tray.
void retry_after_run_here(RunHere app);

}  // namespace helper
