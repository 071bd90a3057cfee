#pragma once
// The login-started background service that may run the helper instead of
// the app: a user unit of systemd, asked through `systemctl --user`
// (found through the search path, so tests put a fake first).
#include <string>

namespace takeover {

// The service's unit for its label.
std::string unit_of(const std::string& label);
// Whether the user's service manager has the service running now.
bool service_loaded(const std::string& label);

}  // namespace takeover
