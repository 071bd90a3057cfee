#pragma once
// Keep-awake in the app: the one shared controller, made at set-up (on
// without end on the first run on a computer, else what the switch file
// says), the page commands, the tray's keep-awake submenu and its ids, and
// the event "ombrel:caffeine" to every window after each change.
//
// Tier: service — uses only other services, the record and foundation modules.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "caffeine/controller.h"
#include "dispatch/call.h"

namespace caffeine {

inline constexpr const char* kEvent = "ombrel:caffeine";
inline constexpr const char* kNotOn = "Caffeine is not on in this app.";
inline constexpr const char* kNotAvailable = "Keeping this computer awake is not available here";
inline constexpr const char* kNotShared =
    "The terminal tools cannot see keep-awake: its switch file could not be written";
// How the controller's errors about the switch file begin.
inline constexpr const char* kSwitchError = "shared switch ";

// The tray's choices, in order.
struct Choice {
  const char* title;
  std::optional<std::uint32_t> minutes;
};
inline constexpr Choice kChoices[] = {{"Until turned off", std::nullopt},
                                      {"For 15 minutes", 15},
                                      {"For 1 hour", 60},
                                      {"For 2 hours", 120}};

// Makes the controller (once per process) and keeps it for the life of the
// app. `refresh_tray` rebuilds the tray; it runs on a thread of its own
// after each change and every 30 s while a timed keep-awake counts down.
void install(const app::Shared& app, std::function<void()> refresh_tray);
// The controller, or none before `install`.
std::shared_ptr<vsl_caffeine::Caffeine> get(const app::App& app);

// "Caffeine: off", "Caffeine: on", "Caffeine: on, 1 h 30 min left",
// "Caffeine: on, 3 d 4 h left", "Caffeine: not available here", …
std::string menu_title(const vsl_caffeine::Status& status);
// Whether the last change failed because nothing here keeps the computer
// awake (the desktop's screen saver service did not take the hold).
bool not_available(const vsl_caffeine::Status& status);
// The submenu's line for the status's error, in the app's words; none
// without one. The system's own text goes to the log.
std::optional<std::string> problem_line(const vsl_caffeine::Status& status);
// "caffeine-on", or "caffeine-on-15" for 15 minutes.
std::string choice_id(std::optional<std::uint32_t> minutes);
// Acts on a tray id of keep-awake; false when the id is not one of them.
bool chosen(const app::App& app, const std::string& id);

// The page commands (server pages only); each answers the status.
base::Result<nlohmann::json> caffeine_on(const desktop_main::Caller&, app::App& app,
                                         std::optional<std::uint32_t> minutes);
base::Result<nlohmann::json> caffeine_off(const desktop_main::Caller&, app::App& app);
base::Result<nlohmann::json> caffeine_status(const desktop_main::Caller&, app::App& app);

}  // namespace caffeine
