#pragma once
// Forgetting removed servers: each home waiting in the preferences'
// `toForget` is cleared once no helper answers on its socket any more, or a
// minute after its forgetting thread started; a home that cannot be cleared
// stays listed for the next start.
#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "ombrels/clear_home.h"
#include "prefs/prefs.h"

namespace ombrels {

// Clears what can be cleared now and leaves the rest to a thread of its own.
void forget_waiting(const app::Shared& app);
// Clears one home now; drops its entry only when that worked.
void forget_now(app::App& app, const prefs::Forget& entry);

// Whether `entry` names a home this app keeps: a server's home where
// `identity::home_for` puts it beside the Ombrel home, or the Ombrel home itself for
// the removed server's own files. No link counts.
bool is_home_here(const std::filesystem::path& ombrel_home, const prefs::Forget& entry);

// The keychain programs for the app's homes: the gatekeeper among its programs.
Keystore keystore_of(const app::App& app);

inline constexpr std::chrono::seconds kForgetWait{60};
inline constexpr std::chrono::milliseconds kForgetPass{500};
inline constexpr const char* kNotCleared =
    "A removed Ombrel's folders could not all be cleared; the app tries again at its next start";

}  // namespace ombrels
