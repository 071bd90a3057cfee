#pragma once
// One JSON-line request on a helper socket: connect, write the request, read
// until the helper closes, parse the reply. The serving process must run as
// this user, and, when a process id is expected, be that process.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace huddle_link {

inline constexpr const char* kOtherServer =
    "not answering: another program serves the helper's socket than the helper that gave the key";
inline constexpr const char* kNotAnAnswer = "not an answer of the helper's";

base::Result<nlohmann::json> ask_expecting(const std::filesystem::path& socket,
                                           const nlohmann::json& request,
                                           std::chrono::milliseconds read_timeout,
                                           std::optional<std::uint32_t> expected_pid);

}  // namespace huddle_link
