#pragma once
// The Ombrel home: `~/.ombrel`, or the folder named by OMBREL_HOME, always
// named by its real path, even before the folder exists.
//
// The identity module also says where the helper of each server held here
// keeps its home (identity/homes.h).
// Tier: foundation — uses only other foundation modules.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace identity {

// The Ombrel home; the folder itself is not created. Error: "No home folder
// for ~/.ombrel." when neither OMBREL_HOME nor the person's home is known.
base::Result<std::filesystem::path> ombrel_home();

// The same rule with the environment passed in, for callers that already hold
// it (and for tests): an empty or non-UTF-8 `ombrel_home_env` counts as unset.
base::Result<std::filesystem::path> ombrel_home(const std::optional<std::string>& ombrel_home_env,
                                                const std::optional<std::filesystem::path>& home);

// The longest existing leading part made canonical, the missing rest appended
// unchanged. Never fails: an unresolvable path comes back as it was.
std::filesystem::path real_path(const std::filesystem::path& path);

// The person's home folder as the system reports it ($HOME, else the
// password database), or nothing.
std::optional<std::filesystem::path> person_home();

}  // namespace identity
