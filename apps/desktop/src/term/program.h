#pragma once
// Which program runs a card's `open`, and with which extra environment.
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/result.h"

namespace term {

struct Program {
  std::vector<std::string> command;  // the program and its leading arguments
  std::vector<std::pair<std::string, std::string>> env;
};

inline constexpr const char* kNotRunByApp = "The helper is not run by this app.";

// The helper keeper of the server at `origin`: the app holds the chosen
// server's alone.
std::optional<helper::Keeper> keeper_for(const app::App& app, const std::string& origin);

// The program of the helper the app keeps for the server at `origin`.
base::Result<Program> helper_program(const app::App& app, const std::string& origin);

}  // namespace term
