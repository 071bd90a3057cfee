#include "key/command_line.h"

namespace key {

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  CommandLine cl;
  cl.command = args[0];
  // "--keychain" counts only right after the command and with something after its file.
  std::size_t first = 1;
  if (args.size() >= 3 && args[1] == "--keychain") {
    cl.keychain = args[2];
    first = 3;
  }
  cl.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
  if (cl.command == "forget" && cl.operands.size() == 1) return cl;
  if (cl.command == "run" && !cl.operands.empty()) return cl;
  return std::nullopt;
}

}  // namespace key
