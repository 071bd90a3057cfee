#pragma once
// Holding other servers on this computer: taking a new one on, starting the
// saved ones at start-up, stopping their helpers, their helpers' events and
// bringing a server into the main window.
//
// The ombrels module owns server homes, this holding, the servers list and
// its commands, and removing and forgetting a server.
// Tier: service — uses only other services, the record and foundation modules.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "helper/keeper.h"
#include "prefs/prefs.h"
#include "server/server_file.h"

namespace ombrels {

// Holds the server at `origin` unless it is the chosen one or held already:
// lists it in the preferences, grants its pages, gives it a keeper. The
// caller's thread.
void hold(const app::Shared& app, const std::string& origin, const server::ServerFile& file);
// `hold`, then remembers it for the account and shows it at `path`.
void add(const app::Shared& app, const std::string& origin, const server::ServerFile& file,
         const std::optional<std::string>& path);
// The main window on `origin` at `path`, brought forward.
void show(const app::Shared& app, const std::string& origin,
          const std::optional<std::string>& path);

// An own helper for the server at `index` of the preferences' other servers,
// started; none when the app carries no helper.
std::optional<helper::Keeper> start_other(const app::Shared& app, std::uint32_t index,
                                          const prefs::OtherOmbrel& entry);
// Holds every saved server that is not held yet.
void start_others(const app::Shared& app);
// Stops every held server's helper, one after another; the entries stay.
void stop_others(const app::App& app);
// One event of the helper of the held server `origin`.
void other_event(const app::Shared& app, const std::string& origin, const nlohmann::json& event);

inline constexpr const char* kNotOnList = "Another Ombrel could not be put on the front door's list";
inline constexpr const char* kNoHelper = "The app's helper could not be found in the app";

}  // namespace ombrels
