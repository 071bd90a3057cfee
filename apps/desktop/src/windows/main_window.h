#pragma once
// The main window (label "main"): made on demand, showing the app's own
// screens (the embedded "index.html") or a server's pages; the person's
// close only hides it, out of full screen first.
//
// The windows module owns the window builder and page rules, the app's
// windows and their events, downloads, and the page script every window runs.
// Tier: service — uses only other services, the record and foundation modules.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "framework/window.h"

namespace windows {

inline constexpr const char* kMain = "main";
inline constexpr double kMainWidth = 1200, kMainHeight = 800, kMinWidth = 480, kMinHeight = 360;

// Windows on their way out of full screen, to be hidden once they are out
// (flag true) or kept (flag cleared when asked for again meanwhile).
struct Leaving {
  std::mutex mutex;
  std::map<std::string, bool> hide;
};
Leaving& leaving();

// The window labelled "main", made when missing.
base::Result<framework::Window> main_window(const app::Shared& app);
// Brings the main window forward and focuses it; nothing while quitting or
// in the self-test.
void show_main(const app::Shared& app);
// Hides `window`, taking it out of full screen first.
void hide_main(const app::Shared& app, const framework::Window& window);
// 0: not in full screen; 1: asked to leave it now; 2: already leaving.
int leave_full_screen(const framework::Window& window);
// The main window shows the app's own screens (a main window made for them
// in the self-test stays hidden).
void show_screens(const app::Shared& app);
// The main window goes to `path` (or "/") on the server at `origin`; true
// when a navigation started. A path that is not inside that server loads
// nothing and is logged. Without a path, a main window already on that
// origin stays where it is.
bool show_at(const app::Shared& app, const std::string& origin,
             const std::optional<std::string>& path);
// `show_at` for the chosen server; false when none is chosen.
bool show_server(const app::Shared& app);
// The servers screen in the main window, brought forward.
void show_ombrels(const app::Shared& app);
// The known server whose origin the main window's page has.
std::optional<std::string> main_origin(const app::Shared& app);
// A page of a known server at `url` could not be loaded in the main window:
// the app's own unreachable screen is shown in the place of the engine's
// error page (its "Try again" reaches the server again); true then. Other
// addresses are left to the engine.
bool main_page_failed(const app::Shared& app, const std::string& url);

}  // namespace windows
