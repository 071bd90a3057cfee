#pragma once
// The takeover screen's two answers: taking over from the other helper
// (`takeover_accept`) or keeping it (`takeover_keep`, with one check of the
// background service afterwards), and the watch that lets the app's own
// helper try again when a kept helper went away.
//
// Tier: service — uses only other services, the record and foundation modules.
#include <chrono>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace takeover {

inline constexpr const char* kNotTakenOver = "The background helper could not be taken over";

base::Result<nlohmann::json> takeover_accept(const desktop_main::Caller& caller, app::App& app);
base::Result<nlohmann::json> takeover_keep(const desktop_main::Caller& caller, app::App& app);

// After the person kept the other helper: when it is the background
// service, the app's helpers stop and the service is asked what it keeps.
void single_check(const app::Shared& app);

// The pause between two looks of the watch, on the app's clock.
std::chrono::milliseconds& watch_period();
// One look: a "busy" helper is told to try again when the person kept
// another helper that is not the background service.
void watch_once(const app::Shared& app);
// Starts the thread "kept-helper-watch", which looks every period until the
// app quits or is gone.
void start_watch(const app::Shared& app);

}  // namespace takeover
