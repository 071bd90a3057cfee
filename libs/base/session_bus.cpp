/*
 * Takes the bus address from the environment, first match first: an empty variable counts as
 * unset, and the fallback path must be an actual socket, not just an existing file.
 */
#include "base/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace base {

std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return address;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return std::nullopt;
}

}  // namespace base
