/*
 * Finds a server that the helper's files in the Ombrel home still name although the app no longer
 * holds it, and strikes such a server from the preferences. The caller passes the preferences in
 * and is the one to save them.
 */
#include "ombrels/old_first.h"

#include <algorithm>

#include "app/app.h"
#include "app/lookups.h"
#include "prefs/home_files.h"

namespace ombrels {

std::optional<std::string> old_first(const app::App& app) {
  auto held = app::known(app);
  auto origin = prefs::helper_web_origin(app.home());
  if (!origin || std::find(held.begin(), held.end(), *origin) != held.end()) return std::nullopt;
  return origin;
}

void forget_old_first(prefs::Prefs& prefs, std::string_view origin,
                      const std::filesystem::path& home) {
  prefs.seen_orgs.erase(std::string(origin));
  std::erase_if(prefs.to_remember,
                [&](const account::Remembered& r) { return r.address == origin; });
  // Not the whole folder: the Ombrel home itself is accepted for clearing only in this form.
  prefs::Forget entry{home.string(), false};
  // Repeating the removal leaves a single entry.
  if (std::find(prefs.to_forget.begin(), prefs.to_forget.end(), entry) == prefs.to_forget.end())
    prefs.to_forget.push_back(std::move(entry));
}

}  // namespace ombrels
