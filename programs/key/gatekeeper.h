#pragma once
// The gatekeeper's program logic: `run` and `forget`.
#include <string>
#include <vector>

namespace key {

// Exit statuses of the gatekeeper besides the helper's own.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCheckFailed = 126;
inline constexpr int kExitNotStarted = 127;

// Takes the arguments without the program name; returns the exit status.
int gatekeeper_main(const std::vector<std::string>& args);

}  // namespace key
