#include "framework/message/call_message.h"

#include <fmt/format.h>

#include <optional>

#include "base/json.h"

namespace framework::call_message {
namespace {

// Reads what can be read of a message the parser refused: the envelope's
// members up to where it failed, and the argument (the payload's key) it was
// in, without building anything, so no depth costs more than a counter.
class Envelope {
 public:
  using json = nlohmann::json;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t v) {
    if (depth_ == 1 && top_ == "callback") callback = static_cast<std::uint32_t>(v);
    if (depth_ == 1 && top_ == "error") error = static_cast<std::uint32_t>(v);
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t& v) {
    if (depth_ == 1 && top_ == "cmd") command = v;
    return true;
  }
  bool binary(json::binary_t&) { return true; }
  bool key(json::string_t& v) {
    if (depth_ == 1) top_ = v, arg_.clear();
    if (depth_ == 2 && top_ == "payload") arg_ = v;
    return true;
  }
  bool start_object(std::size_t) { return deeper(); }
  bool start_array(std::size_t) { return deeper(); }
  bool end_object() { return --depth_, true; }
  bool end_array() { return --depth_, true; }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  // The argument the reading stopped in: the payload's member, or the
  // envelope's member when it was not in the payload's.
  std::string where() const {
    if (top_ == "payload" && !arg_.empty()) return arg_;
    return top_.empty() ? "payload" : top_;
  }

  std::optional<std::string> command;
  std::optional<std::uint32_t> callback, error;

 private:
  bool deeper() { return ++depth_ <= kMaxDepth; }
  int depth_ = 0;
  std::string top_, arg_;
};

Envelope envelope_of(std::string_view body) {
  Envelope envelope;
  // The parser below ends at a NUL byte; what follows one is not read here.
  nlohmann::json::sax_parse(body.substr(0, body.find('\0')), &envelope,
                            nlohmann::json::input_format_t::json, /*strict=*/true);
  return envelope;
}

Message refused(std::string_view body, const std::string& reason) {
  Envelope envelope = envelope_of(body);
  if (!envelope.callback || !envelope.error) return std::monostate{};
  Refused r{envelope.command.value_or(""), *envelope.callback, *envelope.error, reason};
  if (envelope.command) r.error = invalid_args(*envelope.command, envelope.where(), reason);
  return r;
}

}  // namespace

Message read(std::string_view body) {
  auto parsed = base::parse_json(body, "the message", kMaxDepth);
  if (!parsed) return refused(body, parsed.error());
  auto& message = *parsed;
  if (!message.is_object()) return std::monostate{};
  if (message.size() == 1 && message.contains("shellKeys") && message["shellKeys"].is_boolean())
    return ShellKeys{message["shellKeys"].get<bool>()};
  auto cmd = message.find("cmd");
  auto ok = message.find("callback");
  auto err = message.find("error");
  if (cmd == message.end() || !cmd->is_string() || ok == message.end() ||
      !ok->is_number_unsigned() || err == message.end() || !err->is_number_unsigned())
    return std::monostate{};
  Call call{std::move(cmd->get_ref<std::string&>()), ok->get<std::uint32_t>(),
            err->get<std::uint32_t>(), nlohmann::json::object()};
  if (auto payload = message.find("payload"); payload != message.end())
    call.args = std::move(*payload);
  return call;
}

Message read_start(std::string_view start, std::string error) {
  Envelope envelope = envelope_of(start);
  if (!envelope.callback || !envelope.error) return std::monostate{};
  return Refused{envelope.command.value_or(""), *envelope.callback, *envelope.error,
                 std::move(error)};
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace framework::call_message
