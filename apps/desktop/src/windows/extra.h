#pragma once
// The app's other windows, all made by the one builder: extra page windows
// ("page-1", "page-2", … never reused in a run) beside the main window, the
// meters window on the chosen server's "/meters" page, and the small update
// window on the app's own screens.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "framework/window.h"

namespace windows {

inline constexpr const char* kMeters = "meters";
inline constexpr const char* kUpdate = "update";
inline constexpr const char* kQuitting = "Ombrel is quitting.";
inline constexpr double kMetersWidth = 420, kMetersHeight = 640;
inline constexpr double kMetersMinWidth = 300, kMetersMinHeight = 240;
inline constexpr double kUpdateWidth = 440, kUpdateHeight = 260;
// How far right and down a new extra window sits from the one it came from.
inline constexpr double kCascade = 28;

// The numbers of the extra windows' labels, counted from 1.
std::atomic<std::uint32_t>& extras();

// Opens `path` on `origin` in a new extra window placed after `opener`.
base::Status extra_window(const app::Shared& app, const framework::Window& opener,
                          const std::string& origin, const std::string& path);
// Moves the extra window of web view `label` to `path` on `origin`.
base::Status extra_goes_to(const app::Shared& app, const std::string& label,
                           const std::string& origin, const std::string& path);
// Closes every extra window whose page has `origin`, as the person would.
void close_extras_showing(const app::Shared& app, const std::string& origin);

// Brings the meters window forward, or opens it on the chosen server.
void meters_window(const app::Shared& app);
// Makes the meters window on `url`.
void open_meters_at(const app::Shared& app, const std::string& url);
// Keeps the meters window above others (or not), now and at its next opening.
void pin_meters(const app::Shared& app, bool pinned);

// Brings the update window forward, or makes it; `gone` runs when the person
// asks to close the window it made (which then closes) or when it could not
// be made.
void update_window(const app::Shared& app, std::function<void()> gone);

}  // namespace windows
