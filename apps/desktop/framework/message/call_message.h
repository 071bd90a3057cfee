#pragma once
// The envelope of a page's message to the app: a command call {callback,
// error, cmd, payload}, the page script's word on the focus {shellKeys}, or
// anything else, which is dropped. Every call whose answer ids can be read is
// answered, so a call the app cannot read (nesting past the limit, a lone
// surrogate in a string) is a refusal to answer rather than a page promise
// that never settles.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace framework::call_message {

// Arrays and objects nest at most this deep in a whole message, the envelope
// counting as the first level: deep enough for any command's arguments, and
// shallow enough that copying or printing them cannot exhaust the stack.
inline constexpr int kMaxDepth = 128;

struct Call {
  std::string command;
  std::uint32_t ok = 0, err = 0;  // the page's callbacks for the answer and the error
  nlohmann::json args;
};

// A call that cannot be read: it is answered with `error`. `command` is empty
// when the command's name itself could not be read.
struct Refused {
  std::string command;
  std::uint32_t ok = 0, err = 0;
  std::string error;
};

struct ShellKeys {
  bool on = false;
};

using Message = std::variant<std::monostate, ShellKeys, Call, Refused>;

Message read(std::string_view body);
// The first part of a message too large to read: what of the envelope it
// holds (the answer's ids, the command) answers `error`; a call whose answer
// ids it does not hold is dropped.
Message read_start(std::string_view start, std::string error);

// The framework's argument error, in the form the app's argument reader
// answers too, so a page sees one form whichever refused the argument.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace framework::call_message
