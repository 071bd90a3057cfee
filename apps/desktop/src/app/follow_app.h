#pragma once
// Following the server's helper build, as the app runs it: the follow record
// lives in the app state record, the follow run's host is the app, and the
// keeper it moves is the chosen server's helper keeper.
#include <filesystem>

#include "app/app.h"
#include "base/result.h"
#include "follow/status.h"
#include "helper/keeper.h"
#include "server/server_file.h"

namespace app {

// The keeper's prepare step for the first server: the copy `follow::pick` chooses.
helper::Prepared prepare_followed(App& app, const std::filesystem::path& home,
                                  const helper::Shipped& shipped);
// Records the shipped helper; with no server chosen there is nothing to look for.
void follow_shipped(App& app, const helper::Shipped& shipped);
// The server could not be read: nothing is left to look for.
void follow_nothing_to_read(App& app);
// Brings the helper to the build `file` names. Blocking.
void follow_server(const Shared& app, const server::ServerFile& file);
// After each state change of the chosen server's helper.
void follow_helper_changed(const Shared& app, const helper::HelperState& state);
// Before a takeover: the helper the app runs must be the server's build. Blocking.
base::Status ensure_current_helper(const Shared& app);
// The person's move of the chosen server's helper onto the followed build,
// at once (the update window's button).
base::Status move_helper_now(const Shared& app);
// The follow view, with the chosen server's helper state.
follow::View follow_view(const App& app);

}  // namespace app
