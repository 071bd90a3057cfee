#pragma once
// Reading a call's named arguments into the types of their bodies. Every
// failure is the answer the page gets, in the framework's words: a missing
// key, a mismatched value, a bytes payload, a malformed channel.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dispatch/call.h"
#include "dispatch/commands.h"

namespace desktop_main {

// A rectangle of the page, in its CSS pixels.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

namespace args {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// The table's type a body parameter of type T stands for; none for a record
// of another module.
template <class T>
constexpr std::optional<Type> builtin_type() {
  using json = nlohmann::json;
  if constexpr (std::is_same_v<T, std::string>)
    return Type::Str;
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return Type::OptStr;
  else if constexpr (std::is_same_v<T, bool>)
    return Type::Bool;
  else if constexpr (std::is_same_v<T, std::optional<bool>>)
    return Type::OptBool;
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return Type::U16;
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return Type::U32;
  else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>)
    return Type::OptU32;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return Type::I32;
  else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>)
    return Type::OptI32;
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return Type::U64;
  else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>)
    return Type::OptU64;
  else if constexpr (std::is_same_v<T, json>)
    return Type::Json;
  else if constexpr (std::is_same_v<T, std::optional<json>>)
    return Type::OptJson;
  else if constexpr (std::is_same_v<T, Channel>)
    return Type::Chan;
  else if constexpr (std::is_same_v<T, Rect>)
    return Type::Rect;
  else if constexpr (std::is_same_v<T, std::optional<std::vector<Rect>>>)
    return Type::OptRects;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return Type::Strs;
  else
    return std::nullopt;
}

// Whether a body parameter of type T reads an argument of table type `type`.
template <class T>
constexpr bool fits(Type type) {
  constexpr auto builtin = builtin_type<T>();
  if constexpr (builtin.has_value())
    return *builtin == type;
  else
    return type == Type::Record && !std::is_arithmetic_v<T> && !std::is_pointer_v<T>;
}

// What a value is, as the mismatch texts name it: "integer `70000`",
// "string \"a\"", "map".
std::string describe(const nlohmann::json& value);
std::string mismatch(const nlohmann::json& value, std::string_view expected);

template <class T>
struct Reader;  // static base::Result<T> read(const nlohmann::json&)

template <>
struct Reader<std::string> {
  static base::Result<std::string> read(const nlohmann::json& v);
};
template <>
struct Reader<bool> {
  static base::Result<bool> read(const nlohmann::json& v);
};
template <>
struct Reader<nlohmann::json> {
  static base::Result<nlohmann::json> read(const nlohmann::json& v) { return v; }
};
template <>
struct Reader<Rect> {
  static base::Result<Rect> read(const nlohmann::json& v);
};

base::Result<std::uint64_t> read_unsigned(const nlohmann::json& v, std::uint64_t max);
base::Result<std::int64_t> read_signed(const nlohmann::json& v, std::int64_t min, std::int64_t max);

template <std::integral T>
requires(!std::is_same_v<T, bool>) struct Reader<T> {
  static base::Result<T> read(const nlohmann::json& v) {
    if constexpr (std::is_unsigned_v<T>) {
      auto n = read_unsigned(v, std::numeric_limits<T>::max());
      if (!n) return std::unexpected(n.error());
      return static_cast<T>(*n);
    } else {
      auto n = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
      if (!n) return std::unexpected(n.error());
      return static_cast<T>(*n);
    }
  }
};

template <class T>
struct Reader<std::optional<T>> {
  static base::Result<std::optional<T>> read(const nlohmann::json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Reader<T>::read(v);
    if (!inner) return std::unexpected(inner.error());
    return std::optional<T>(std::move(*inner));
  }
};

std::string item_error(std::size_t index, const std::string& error);

template <class T>
struct Reader<std::vector<T>> {
  static base::Result<std::vector<T>> read(const nlohmann::json& v) {
    if (!v.is_array()) return base::fail(mismatch(v, "a list"));
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto item = Reader<T>::read(v[i]);
      if (!item) return base::fail(item_error(i, item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// The reader's words without the library's "[json.exception…] " tag.
std::string library_error(const nlohmann::json::exception& e);

// A record of another module, read by that module's own from_json.
template <class T>
struct Reader {
  static base::Result<T> read(const nlohmann::json& v) {
    try {
      return v.get<T>();
    } catch (const nlohmann::json::exception& e) {
      return base::fail(library_error(e));
    }
  }
};

// The texts of a failed argument.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
std::string invalid_channel(const nlohmann::json& value);

// The member `key` of the payload; null when the key is absent or the payload
// is not an object.
const nlohmann::json* member(const nlohmann::json& payload, std::string_view key);

// The number of a "__CHANNEL__:<number>" string.
std::optional<std::uint32_t> channel_number(const std::string& text);

}  // namespace args

// Argument `key` of `call` as T; the error is the whole answer text.
template <class T>
base::Result<T> read_arg(const Call& call, std::string_view command, std::string_view key) {
  const nlohmann::json* payload = call.payload();
  if (!payload)
    return base::fail(args::invalid_args(command, key, args::bytes_payload(command, key)));
  const nlohmann::json* value = args::member(*payload, key);
  if constexpr (args::is_optional<T>::value) {
    if (!value || value->is_null()) return T{};
  }
  if (!value) return base::fail(args::invalid_args(command, key, args::missing_key(command, key)));
  if constexpr (std::is_same_v<T, Channel>) {
    auto text = args::Reader<std::string>::read(*value);
    if (!text) return base::fail(args::invalid_args(command, key, text.error()));
    auto id = args::channel_number(*text);
    std::optional<Channel> channel = id ? call.channel(key, *id) : std::nullopt;
    if (!channel) return base::fail(args::invalid_channel(*value));
    return std::move(*channel);
  } else {
    auto read = args::Reader<T>::read(*value);
    if (!read) return base::fail(args::invalid_args(command, key, read.error()));
    return read;
  }
}

}  // namespace desktop_main
