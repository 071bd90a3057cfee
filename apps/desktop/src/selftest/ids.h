#pragma once
// Kept-session numbers as the steps read them from reports and command lines.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace selftest {

// An unsigned 32-bit decimal with an optional leading "+", nothing else
// ("07" is 7; "-1", " 7" and "x" are none).
std::optional<std::uint32_t> session_id(std::string_view text);
// The keys of `owners` that are session numbers, in the object's key order;
// none when it is no object.
std::vector<std::uint32_t> owner_ids(const nlohmann::json& owners);

}  // namespace selftest
