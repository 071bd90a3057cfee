#pragma once
// Which keeper host program keeps shells here: the one OMBREL_VELSAR_HOST
// names, else the companion terminal app's program when it carries the
// switch "--keeper-host", else the `vsl-keeper-host` shipped with the app.
// When there is none, the words why terminals cannot be kept; and the note
// `host.json` in the keeper folder naming the program in use.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace kept {

enum class Verdict { Missing, NoSwitch, HasSwitch };

struct Look {
  std::vector<std::pair<std::filesystem::path, Verdict>> tried;
  std::optional<std::filesystem::path> found;
};

// The places where the companion app's program may be, in search order.
std::vector<std::filesystem::path> here_places();
// Checks each place for the switch, reading a program again only when its
// modification time changed since it was last read; stops at the first hit.
Look look(const std::vector<std::filesystem::path>& places);
std::optional<std::filesystem::path> host_program();
// None when terminals can be kept here, else the words why not.
std::optional<std::string> available();
// A program's path as the person is shown it: its innermost ".app" bundle,
// and "~/" for the home folder.
std::string shown(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);
// The companion app's program for a hand-over: OMBREL_VELSAR_HOST when it
// names anything but the plain keeper host, else the installed one found.
std::optional<std::filesystem::path> velsar_program();
// Writes `host.json` when the program changed or the file went.
void note_host(const app::App& app);

}  // namespace kept
