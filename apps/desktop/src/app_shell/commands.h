#pragma once
// The page commands of the app's own state: the screen the main window's own
// screens draw, leaving an overlay screen, trying again what a screen waits
// for, and the person's quit from those screens.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/json_text.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace app_shell {

base::Result<base::JsonText> screen_state(const desktop_main::Caller& caller, app::App& app);
base::Result<nlohmann::json> quit_app(const desktop_main::Caller& caller, app::App& app);
base::Result<nlohmann::json> close_screen(const desktop_main::Caller& caller, app::App& app);
base::Result<nlohmann::json> try_again(const desktop_main::Caller& caller, app::App& app);

}  // namespace app_shell
