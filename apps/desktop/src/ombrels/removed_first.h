#pragma once
// Following a removal of the first server made by the helper program's own
// command line (`ombrel ombrels remove`), which leaves `removed-first.json`
// in the Ombrel home naming the removed server.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "prefs/prefs.h"

namespace ombrels {

inline constexpr const char* kRemovedFirst = "removed-first.json";

// The address the file's text names: {"web": text} (other keys ignored) or
// ["text"]; none for anything else.
std::optional<std::string> removed_web(std::string_view text);

// The removed first server and the server that follows it, when the file
// names the chosen server, the first is not beside, the home's own sign-in is
// another server's and another server is listed.
std::optional<std::pair<std::string, std::string>> removed_by_command(
    const std::filesystem::path& ombrel_home, const prefs::Prefs& prefs);

// At start-up: takes such a removal into the preferences and deletes the file.
void take_command_removal(const app::App& app);
// When the chosen server cannot be reached: removes it here too (the app
// restarts). False when there was nothing to follow or it was refused.
bool follow_command_removal(const app::Shared& app);

}  // namespace ombrels
