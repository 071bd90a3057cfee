/*
 * Checks JSON values against the expected type and range, and words the failures. read_arg in the
 * header finds a value with member, passes it to a Reader and wraps the Reader's error with
 * invalid_args. The integer templates supply the limits of their type to read_unsigned or
 * read_signed, which do the range checks. Nothing here keeps state between calls.
 */
#include "dispatch/args.h"

#include <fmt/format.h>

namespace desktop_main::args {

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Invalid UTF-8 is replaced instead of throwing, so wording an error cannot itself fail on a bad
// string.
std::string dump(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The lower bound is signed and the upper unsigned, so one text serves both integer readers, up to
// the 64-bit maximum.
std::string whole_number(std::int64_t min, std::uint64_t max) {
  return fmt::format("a whole number from {} to {}", min, max);
}

}  // namespace

// Lists and objects are named without their content; scalars are shown with their value.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", dump(v));
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", dump(v));
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", dump(v));
    case nlohmann::json::value_t::string:
      return "string " + dump(v);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "a value of no JSON type";
  }
}

std::string mismatch(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

base::Result<std::string> Reader<std::string>::read(const nlohmann::json& v) {
  if (!v.is_string()) return base::fail(mismatch(v, "a string"));
  return v.get<std::string>();
}

base::Result<bool> Reader<bool>::read(const nlohmann::json& v) {
  if (!v.is_boolean()) return base::fail(mismatch(v, "a boolean"));
  return v.get<bool>();
}

base::Result<Rect> Reader<Rect>::read(const nlohmann::json& v) {
  if (!v.is_object()) return base::fail(mismatch(v, "a rectangle {x, y, width, height}"));
  Rect r;
  const std::pair<const char*, double*> fields[] = {
      {"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}};
  // The fields are checked in this order and the first bad one is reported. Integers count as
  // numbers, and other members are ignored.
  for (auto [key, field] : fields) {
    auto it = v.find(key);
    if (it == v.end()) return base::fail("missing field `{}`", key);
    if (!it->is_number()) return base::fail("{} for `{}`", mismatch(*it, "a number"), key);
    *field = it->get<double>();
  }
  return r;
}

base::Result<std::uint64_t> read_unsigned(const nlohmann::json& v, std::uint64_t max) {
  // This holds for signed and unsigned integers alike but not for floats, so 3.0 is refused.
  if (!v.is_number_integer()) return base::fail(mismatch(v, whole_number(0, max)));
  // A number the app made may be held signed; one parsed from a page is unsigned when not negative.
  bool negative = !v.is_number_unsigned() && v.get<std::int64_t>() < 0;
  // The sign is tested first because -1 read as unsigned becomes the 64-bit maximum, which would
  // pass when `max` is that large.
  if (!negative && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  return base::fail("invalid value: {}, expected {}", describe(v), whole_number(0, max));
}

// `max` must not be negative and `min` must not be above zero: `max` is cast to unsigned, and an
// unsigned value is not compared with `min`.
base::Result<std::int64_t> read_signed(const nlohmann::json& v, std::int64_t min,
                                       std::int64_t max) {
  auto expected = whole_number(min, static_cast<std::uint64_t>(max));
  if (!v.is_number_integer()) return base::fail(mismatch(v, expected));
  // An unsigned value is compared as unsigned, since 2^63 or more would turn negative as an int64.
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max)
                             : v.get<std::int64_t>() >= min && v.get<std::int64_t>() <= max)
    return v.get<std::int64_t>();
  return base::fail("invalid value: {}, expected {}", describe(v), expected);
}

std::string item_error(std::size_t index, const std::string& error) {
  return fmt::format("item {} of the list: {}", index, error);
}

// "[json.exception.type_error.302] type must be…" becomes "type must be…"; a text without that tag
// is kept whole.
std::string library_error(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

// The value must be a string, or get_ref throws; read_arg has read it as one before calling this.
std::string invalid_channel(const nlohmann::json& value) {
  return fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                     value.get_ref<const std::string&>(), kChannelPrefix);
}

// The pointer leads into the payload and is good only as long as it. A key holding null gives a
// pointer to that null, not nullptr.
const nlohmann::json* member(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

std::optional<std::uint32_t> channel_number(const std::string& text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  std::string_view digits = std::string_view(text).substr(kChannelPrefix.size());
  // The largest 32-bit number, 4294967295, has ten digits. Stopping at ten keeps the 64-bit sum
  // from overflowing, and the check after the loop refuses the rest, such as 4294967296.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace desktop_main::args
