#pragma once
// The start-up decision, once per start: which server the app is for, what
// it leaves in the Ombrel home, and what the main window shows first.
#include <optional>
#include <string>

#include "app/app.h"

namespace app_shell {

// Chooses the server: "server" in prefs.json, else the web address in the
// Ombrel home's config.json (then stored), else none.
std::optional<std::string> choose_first_server(const app::App& app);

// `start_link`: the first deep link the app was started with.
void begin(const app::Shared& app, const std::optional<std::string>& start_link);

}  // namespace app_shell
