#pragma once
// Where the desktop session's message bus listens, without starting one.
#include <optional>
#include <string>

namespace base {

// DBUS_SESSION_BUS_ADDRESS when set, else the socket "bus" in
// XDG_RUNTIME_DIR when it exists; none when no session bus is known (a
// bare test run), so callers never trigger a bus being launched for them.
std::optional<std::string> session_bus_address();

}  // namespace base
