#pragma once
// The event lines `tostary` writes on standard output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace toast::protocol {

enum class How { User, Timeout, Closed, Pushed };

struct Ready {
  std::string version;
  std::uint32_t protocol = 0;
  std::string platform;
  bool supported = false;
};
struct Posted {
  std::string id;
};
struct ActionEvent {
  std::string id;
  std::string action;
};
struct Click {
  std::string id;
};
struct Dismiss {
  std::string id;
  How how = How::User;
};
struct Cards {
  std::vector<std::string> ids;
};
struct Error {
  std::string message;
  std::optional<std::string> id;
  std::optional<std::string> command;
};

struct Event {
  std::variant<Ready, Posted, ActionEvent, Click, Dismiss, Cards, Error> value;

  // One compact JSON object, "event" first, without the newline.
  std::string to_line() const;
  // An error with the message cut to 400 characters and, when an input is
  // given, the quoted input as "command".
  static Event error(std::string_view message, std::optional<std::string_view> input = {});
};

// A short printable quotation of offending input: at most 200 characters of
// its first 800 bytes, control characters dropped, "…" when cut.
std::string echo(std::string_view bytes);

// The first `n` characters of `text`.
std::string bound(std::string_view text, std::size_t n);

}  // namespace toast::protocol
