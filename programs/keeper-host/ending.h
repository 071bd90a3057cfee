#pragma once
// How a keeper host ends. Whatever ends it (its shell ending, a signal, an
// exception nothing caught, a call to exit, the listening socket failing),
// it says why in one line on standard error, the session's log, and removes
// its socket file, so no viewer is left facing a socket nobody serves. Only
// SIGKILL ends a host without either; the next host for the id, or the app
// finding the socket refused, removes that file.
#include <cstdint>
#include <string>
#include <string_view>

namespace vsl_keeper_host::ending {

// From the moment the socket is bound: remembers its path and the session's
// number, and catches the other ways of ending.
void watch(const std::string& sock_path, std::uint32_t id);
// No longer responsible for the socket (a start that failed removed it).
void forget();
// Writes "keeper host: session {id} ends: {why}" on standard error.
void say(std::string_view why);

}  // namespace vsl_keeper_host::ending
