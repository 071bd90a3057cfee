#pragma once
// What a kept session's own keeper host holds of it, apart from the app's
// views of it: the last 40 lines of history and the visible screen, asked
// on a control connection of the self-test's own. Blocks the caller for at
// most the hello's 5 s and the call's 2 s.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "keeper/error.h"

namespace selftest {

// The history lines joined by line feeds, a line feed, and the screen.
vsl_keeper::Result<std::string> kept_screen(const app::App& app, std::uint32_t id);
// The same text from a host's answer to {"t": "text"}: text items of "tail"
// only, an empty screen when it is none.
std::string screen_text(const nlohmann::json& answer);

}  // namespace selftest
