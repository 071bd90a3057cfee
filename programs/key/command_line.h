#pragma once
// The gatekeeper's command line:
//   run [--keychain <file>] <helper> [arguments…] | forget [--keychain <file>] <computer id>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace key {

inline constexpr std::string_view kUsage =
    "usage: ombrel-key run [--keychain <file>] <helper> [arguments\u2026] | "
    "ombrel-key forget [--keychain <file>] <computer id>";

struct CommandLine {
  std::string command;                  // "run" or "forget"
  std::optional<std::string> keychain;  // the --keychain file
  std::vector<std::string> operands;
};

// nullopt means a usage error.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args);

}  // namespace key
