#pragma once
// What the rest of the app asks about the servers this app knows: the chosen
// server and the other servers held here. Each lookup copies what it needs
// under one lock of the app's record at a time and answers none (or an empty
// list) rather than failing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/keeper.h"
#include "prefs/home_files.h"
#include "server/server_file.h"

namespace app {

class App;

// The chosen server's origin, then each other server's, in the order held.
std::vector<std::string> known(const App& app);
bool is_other(const App& app, std::string_view origin);
// The keeper that serves `origin`: the first server's for the chosen origin
// (the list is then not consulted), else the held server's.
std::optional<helper::Keeper> keeper_for(const App& app, std::string_view origin);
// A copy of the server's app file, none while it is not read.
std::optional<server::ServerFile> file_for(const App& app, std::string_view origin);
// The origins of the servers' database services ("api"), chosen server first.
std::vector<std::string> api_origins(const App& app);
// This computer's record on the server at `origin`.
std::optional<prefs::Computer> computer_for(const App& app, std::string_view origin);

// Fetches the held server's app file on the blocking pool and stores it
// with its name; a failure is only logged.
void read_file(const std::shared_ptr<App>& app, std::string origin);
// Stores a fetched app file (or logs why there is none) for `origin`.
void take_file(App& app, std::string_view origin, const server::FileOrReach& file);

// Cards and worktrees of a home: folders in `cards`, and the folders one
// level below each folder in `worktrees`.
std::uint32_t card_folders(const std::filesystem::path& home);

}  // namespace app
