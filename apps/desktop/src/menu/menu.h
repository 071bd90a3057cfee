#pragma once
// The app menu: the framework's default menu for the app, edited to carry
// the app's own items (check for updates, the servers, quit, close, reload)
// in place of the predefined Quit and Close Window. `chosen` carries out the
// app's own items; every other id is the framework's or the tray's.
//
// Tier: view — uses only the shell and the modules below it.
#include <string>

#include "app/app.h"
#include "framework/menu.h"

namespace menu {

inline constexpr const char* kProduct = "Ombrel";

// The default menu with the app's edits.
framework::menu::Menu build(framework::menu::Menu menu);
// One chosen item of the app menu, on the loop's thread.
void chosen(const app::Shared& app, const std::string& id);

}  // namespace menu
