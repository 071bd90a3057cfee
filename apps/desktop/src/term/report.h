#pragma once
// What the app knows of its card terminal at one moment, for the app's
// self-test: "attached", "card", "mode", "running", "sent", "screen",
// "scale", "view" ({"position", "size", "hidden"}) and "cut" ({"holes"}).
// It changes nothing. Not on the main thread: the view's parts are asked of it.
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace term {

nlohmann::json report(const app::App& app);

}  // namespace term
