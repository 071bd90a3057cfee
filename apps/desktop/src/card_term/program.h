#pragma once
// Which program runs a card's `open`, and with which extra environment: the
// background service's helper for the server when the service keeps the
// helpers, else the helper the app keeps for that server.
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/result.h"

namespace card_term {

struct Program {
  std::vector<std::string> command;  // the program and its leading arguments
  std::vector<std::pair<std::string, std::string>> env;
};

inline constexpr const char* kNotRunByApp = "The helper is not run by this app.";
inline constexpr const char* kNotHeld = "This Ombrel is not one this app holds.";

// The helper keeper of the server at `origin`: the chosen server's or a held one's.
std::optional<helper::Keeper> keeper_for(const app::App& app, const std::string& origin);

// The program of the helper that serves the server at `origin`.
base::Result<Program> helper_program(const app::App& app, const std::string& origin);

}  // namespace card_term
