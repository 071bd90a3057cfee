#pragma once
// The login-started background service that may run the helper instead of
// the app: a user unit of systemd, asked through `systemctl --user`
// (found through the search path, so tests put a fake first).
#include <string>

#include "base/result.h"

namespace takeover {

// The service's unit for its label.
std::string unit_of(const std::string& label);
// Whether the user's service manager has the service running now.
bool service_loaded(const std::string& label);
// Has the user's service manager restart the service.
base::Status restart_service(const std::string& label);

}  // namespace takeover
