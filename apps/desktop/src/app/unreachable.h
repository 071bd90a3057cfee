#pragma once
// Since when each server has been out of reach, in memory only: the first
// failure sets the moment, later failures keep it, an answer clears it.
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// Milliseconds since the Unix epoch by the system clock; 0 before the epoch.
std::uint64_t now_ms();
// The moment `origin` was first found out of reach, recording now when new.
std::uint64_t down_since(const std::string& origin);
// `origin` answered.
void back_up(const std::string& origin);

// "Can't reach your Ombrel at {}. Agents already working carry on."
std::string cannot_reach_words(std::string_view origin);

}  // namespace app
