#pragma once
// Turning a settings profile into the program and folder a terminal starts with.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vsl_settings {

struct Launch {
  std::optional<std::vector<std::string>> args;  // absent: the caller's default shell
  std::optional<std::string> cwd;                // absent: the caller's default folder
};

// The profile named `name` (or the active profile), matched ignoring ASCII
// case: its "shell" split into arguments and its "cwd" with a leading "~"
// standing for the home folder. Neither when no profile matches.
Launch profile_launch(const nlohmann::json& settings,
                      std::optional<std::string_view> name = std::nullopt);

// Splits a command line at white space outside double quotes; quotes are
// dropped, two adjacent quotes give an empty argument, and backslashes and
// single quotes are plain characters.
std::vector<std::string> split_args(std::string_view line);

}  // namespace vsl_settings
