#pragma once
// A huddle line as a page sends it, and the identifiers huddles use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace huddle_lines {

struct Line {
  std::string speaker;  // the speaking person's key
  std::string name;
  bool own = false;
  std::uint64_t seq = 0;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  bool recovered = false;
  std::optional<std::uint64_t> said_at;
  bool typed = false;
};
// Required keys of the right types; keys not listed are ignored.
void from_json(const nlohmann::json& j, Line& line);

}  // namespace huddle_lines

namespace huddle_link {

// A canonical lower-case identifier: 36 characters, "-" at 8, 13, 18 and 23,
// `0`-`9` or `a`-`f` elsewhere.
bool is_identifier(std::string_view text);
// The number of Unicode scalar values of UTF-8 text.
std::size_t chars(std::string_view text);

// A JSON whole number of at least 0 (as parsed, or as built from a signed one).
inline bool unsigned_whole(const nlohmann::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// The "line" object the helper receives.
nlohmann::json line_object(const huddle_lines::Line& line);

}  // namespace huddle_link
