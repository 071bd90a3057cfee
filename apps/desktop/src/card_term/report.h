#pragma once
// What the card terminal is at one moment, for the app's self-test: the
// card shown and whether its page is attached, the mode and whether the
// helper runs in it, the frames sent, the screen's text, the display scale,
// and the native view's frame, visibility and holes. It changes nothing.
// Not on the main thread: the view's parts are asked of it.
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace card_term {

// {"attached", "card", "cut", "mode", "running", "scale", "screen", "sent",
// "view"}; "view" is {"hidden", "position", "size"} in the page's units
// times the scale, or null without a view, as is "cut".
nlohmann::json report(const app::App& app);

}  // namespace card_term
