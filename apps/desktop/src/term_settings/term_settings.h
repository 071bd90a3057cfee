#pragma once
// The terminal settings in the app: the process's one store of
// `config.json`, watched for the companion terminal app's changes, and the
// terminal pages' commands to read and change it. Every change, from a page
// or from another program, sets the cursor of the terminals the app shows
// and tells every page "ombrel:term-settings".
//
// Tier: service — uses only other services, the record and foundation modules.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"
#include "settings/store.h"

namespace term_settings {

inline constexpr const char* kEvent = "ombrel:term-settings";

// Sends an event with its payload to the pages of every window.
using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// Makes the process's store and watches it every 500 ms until the app ends.
void install(const std::shared_ptr<app::App>& app);

// Manages `store` from now on (none: no store, as before `install`) and,
// for a store, watches it every `interval`; the watch runs while the handle lives.
vsl_settings::Watch manage(std::shared_ptr<vsl_settings::Store> store, Emit emit,
                           std::chrono::milliseconds interval = vsl_settings::kWatchInterval);

// The managed store's settings, read afresh; none while no store is managed.
std::optional<nlohmann::json> settings();

// The settings a page sees: "font_face", "font_size_px", "cursor", "profiles"
// and "active_profile" of normalised settings, and "default_font_face".
nlohmann::json view(const nlohmann::json& settings);

base::Result<nlohmann::json> term_settings_get(const desktop_main::Caller& caller, app::App& app);
base::Result<nlohmann::json> term_settings_set(const desktop_main::Caller& caller, app::App& app,
                                               const nlohmann::json& patch);

}  // namespace term_settings
