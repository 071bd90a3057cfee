#pragma once
// The command line of tostary.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "protocol/command.h"

namespace tostary {

// The one-card request built from the options.
struct Once {
  toast::protocol::PostCmd post;
  std::optional<std::string> corner;
  std::optional<std::string> app_name;
  bool with_parent = false;
};

struct Help {};
struct Version {};
struct Serve {};
using Request = std::variant<Help, Version, Serve, Once>;

// The arguments without the program name; the failure is the message that
// follows "tostary: ".
std::expected<Request, std::string> parse_args(std::span<const std::string> args);

// The argument as a double-quoted string with escapes for what is not printable.
std::string quoted(std::string_view arg);

extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace tostary
