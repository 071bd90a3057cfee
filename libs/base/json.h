#pragma once
// JSON reading with errors a person can read, and writing in the two forms the
// system's files use: compact, and pretty with two-space indents. Use
// nlohmann::ordered_json where a file's key order is fixed.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base {

// Nesting deeper than this is refused by the parsers below unless they are
// given a limit of their own.
inline constexpr int kMaxJsonDepth = 512;

// Parses `text` in one pass; `what` names the input in the error ("prefs.json
// is not valid JSON: ..."). Anything after the value (a NUL byte included),
// nesting deeper than `max_depth` arrays and objects, and invalid UTF-8 are
// refused.
Result<nlohmann::json> parse_json(std::string_view text, std::string_view what,
                                  int max_depth = kMaxJsonDepth);
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, std::string_view what,
                                                  int max_depth = kMaxJsonDepth);

// One line, no spaces: {"a":1,"b":[true]}. Invalid UTF-8 in strings becomes U+FFFD.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

// Two-space indents, ": " and one element per line, no trailing newline.
std::string pretty(const nlohmann::json& value);
std::string pretty(const nlohmann::ordered_json& value);

}  // namespace base
