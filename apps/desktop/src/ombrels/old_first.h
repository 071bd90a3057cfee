#pragma once
// The old first server: the one the Ombrel home was set up for that is no
// longer on the person's list, and forgetting it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "prefs/prefs.h"

namespace app {
class App;
}

namespace ombrels {

std::optional<std::string> old_first(const app::App& app);

// Inside an edit of the preferences: drops what is kept about `origin` and
// marks `home` to be forgotten (once).
void forget_old_first(prefs::Prefs& prefs, std::string_view origin,
                      const std::filesystem::path& home);

}  // namespace ombrels
