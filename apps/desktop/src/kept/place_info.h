#pragma once
// What a terminal view should show, asked once when its page starts: the
// live shells its place owns, its stored layout, whether terminals can be
// kept here, the drawer's state and, for the drawer, the shells left behind,
// the workspace, the carried computers and the drawer's area. Building it
// forgets shells found ended and learns a card's folder from the helper.
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace kept {

nlohmann::json place_info(const app::App& app, const std::string& place);

// Page command.
void kept_place(const desktop_main::Caller& caller, app::App& app, desktop_main::Reply reply);

}  // namespace kept
