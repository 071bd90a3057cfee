#pragma once
// The login-started background service that may run the helper instead of
// the app: a user unit of systemd, asked through `systemctl --user`. The
// program is a setting (by default `systemctl` found through the search
// path), and so is the folder of the user's unit files. It knows no
// app record; the app, its front door, its servers and the takeover screen
// ask it.
//
// Tier: foundation — uses only other foundation modules.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace login_service {

// The label of the background service that runs the app's helper.
inline constexpr const char* kHelperLabel = "com.ombrel.helper";

// The program run for every question; "systemctl" unless set.
void set_program(std::string program);
std::string program();
// The folder of the user's unit files; unless set, $XDG_CONFIG_HOME or the
// user's home folder, then `systemd/user`. None when neither is known.
void set_unit_folder(std::optional<std::filesystem::path> folder);
std::optional<std::filesystem::path> unit_folder();

// The service's unit for its label.
std::string unit_of(const std::string& label);
// The service's unit file, when the user's folders are known.
std::optional<std::filesystem::path> unit_file(const std::string& label);
// Whether the user's service manager has the service running now.
bool service_loaded(const std::string& label);
// Has the user's service manager restart the service.
base::Status restart_service(const std::string& label);
// Has the user's service manager stop the service.
base::Status stop_service(const std::string& label);
// Stops the service when it runs and deletes its unit file.
base::Status remove_service(const std::string& label);

// Whether the helper's background service is loaded.
bool helper_loaded();

}  // namespace login_service
