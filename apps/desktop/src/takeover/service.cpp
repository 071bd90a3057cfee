/*
 * Asks about and restarts a systemd user unit by running systemctl and reading its exit status.
 * Nothing is cached, so each answer is fresh.
 */
#include "takeover/service.h"

#include "base/process.h"

namespace takeover {

std::string unit_of(const std::string& label) {
  return label + ".service";
}

bool service_loaded(const std::string& label) {
  // "status" ends with 0 only for a unit that is active.
  auto status = base::exit_status({"systemctl", "--user", "--quiet", "status", unit_of(label)});
  // An empty status, when systemctl could not be run, also counts as not loaded.
  return status == 0;
}

base::Status restart_service(const std::string& label) {
  auto status = base::exit_status({"systemctl", "--user", "restart", unit_of(label)});
  if (!status) return base::fail("systemctl could not be run");
  if (*status != 0) return base::fail("systemctl restart ended with status {}", *status);
  return {};
}

}  // namespace takeover
