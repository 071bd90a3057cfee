#pragma once
// The app's own update as the app runs it: the host over the app state
// record and its services, and the calls the app's other modules make.
#include <string>

#include "app/app.h"
#include "helper/state.h"
#include "update/host.h"

namespace app_shell {

// The host over `app`.
update::HostPtr update_host_of(const app::Shared& app);

// The app's calls, each as the update's own function on the app's host.
// From the reach of the chosen server, after its file was read or when it
// was found unreachable.
void update_check_soon(const app::Shared& app);
// After each state event of the chosen server's helper.
void update_helper_changed(const app::Shared& app, const helper::HelperState& state);
// At quit (update::install_at_quit, update::stop_helpers and both in turn).
void install_at_quit(const app::Shared& app);
void stop_helpers(const app::Shared& app);
void stop_everything(const app::Shared& app);
// The app menu's Check for Updates, and the tray's update item.
void update_pressed(const app::Shared& app);
void update_menu_pressed(const app::Shared& app);

}  // namespace app_shell
