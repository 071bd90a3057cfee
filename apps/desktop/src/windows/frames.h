#pragma once
// Window frames kept across runs (the main and meters windows), and the
// handlers of what happens to the windows: closes, focus, a window going.
#include <optional>
#include <string>

#include "app/app.h"
#include "framework/window.h"
#include "prefs/prefs.h"

namespace windows {

// The window's outer position and inner size in logical points; none when
// the window cannot say or its scale factor is not a positive number.
std::optional<prefs::Frame> frame_of(const framework::Window& window);
// Saves the frames of the main and meters windows, each only from a window
// that exists and is neither in full screen nor leaving it.
void save_frames(const app::Shared& app);

// The handlers each window's maker installs right after building it.
void handle_main_events(const app::Shared& app);
void handle_extra_events(const app::Shared& app, const std::string& label);
void handle_meters_events(const app::Shared& app);

}  // namespace windows
