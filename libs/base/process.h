#pragma once
// Running a program only for its exit status.
#include <optional>
#include <string>
#include <vector>

namespace base {

// Runs `argv` (the program found through the search path) with its standard
// streams on /dev/null and waits for it: its exit status, or none when it
// could not start or ended by a signal.
std::optional<int> exit_status(const std::vector<std::string>& argv);

}  // namespace base
