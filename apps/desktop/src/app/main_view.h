#pragma once
// What the main window's web view shows now, and the one way the app's
// threads change windows: on the loop's thread.
#include <functional>
#include <optional>
#include <string>

#include "app/app.h"

namespace app {

// The current address of the main window's web view; none when there is no
// main window or its address cannot be read.
std::optional<std::string> main_address(const App& app);

// Runs `job` on the loop's thread (at once when called there).
void on_main(const Shared& app, std::function<void()> job);

}  // namespace app
