#pragma once
// Where a calling terminal view stands, its place: "drawer" for the drawer
// view, "card <origin> <card>" for the card terminal view while a card
// terminal is shown. A view acts only on the kept shells its place owns.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace kept {

inline constexpr const char* kCardView = "card-term";
inline constexpr const char* kDrawerView = "drawer-term";
inline constexpr const char* kDrawer = "drawer";

// "card {origin} {card}".
std::string card_place(const std::string& origin, const std::string& card);
base::Result<std::string> place_of(const desktop_main::Caller& caller);
base::Status owned(const app::App& app, const std::string& place, std::uint32_t id);
// A string of 1 to 64 characters, each an ASCII hex digit or a hyphen.
bool is_id(const nlohmann::json& value);

}  // namespace kept
