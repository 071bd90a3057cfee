/*
 * Picks the home by origin: the app's own first, then a matching keeper's, else one derived from
 * the app's home.
 */
#include "huddle_key/home.h"

#include "app/app.h"
#include "app/lookups.h"
#include "identity/homes.h"

namespace huddle_lines {

std::filesystem::path helper_home(const app::App& app, const std::string& origin) {
  if (app.origin() == origin) return app.first_home();
  if (auto keeper = app::keeper_for(app, origin)) return keeper->home();
  return identity::home_for(app.home(), origin);
}

}  // namespace huddle_lines
