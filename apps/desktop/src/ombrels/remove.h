#pragma once
// Removing a server from this computer: the chosen (first) server, the old
// sign-in left in the Ombrel home, or another held server. Its helper goes at
// once; its home is recorded in `toForget` and cleared by forgetting.
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "prefs/prefs.h"

namespace ombrels {

// Removes `origin`; `next` names the other server that becomes the first when
// the first is removed. Removing the first server, or the old sign-in while
// the first is not beside, restarts the app. Runs on the blocking pool.
base::Status remove(const app::Shared& app, const std::string& origin,
                    const std::optional<std::string>& next);

// Inside an edit of the preferences: drops `origin` (and `next`, which
// becomes the chosen server when `origin` was it) and marks `home` to forget.
void remove_from_prefs(prefs::Prefs& prefs, const std::string& origin,
                       const std::optional<std::string>& next, const std::filesystem::path& home,
                       bool whole);

inline constexpr const char* kNotOurs = "That is not one of this app's Ombrels.";
inline constexpr const char* kChooseNext = "Choose which Ombrel updates the app.";
inline constexpr const char* kOffListFailed =
    "A removed Ombrel could not be taken off the front door's list";
inline constexpr const char* kClearFailed = "A removed Ombrel's folders could not all be cleared";
inline constexpr const char* kServiceNotBack =
    "The background service did not start again after an Ombrel was removed";

}  // namespace ombrels
