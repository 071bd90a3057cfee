#include "huddle_key/home.h"

#include "app/app.h"
#include "ombrels/home.h"
#include "ombrels/lookups.h"

namespace huddle_lines {

std::filesystem::path helper_home(const app::App& app, const std::string& origin) {
  if (app.origin() == origin) return app.first_home();
  if (auto keeper = ombrels::keeper_for(app, origin)) return keeper->home();
  return ombrels::home_for(app.home(), origin);
}

}  // namespace huddle_lines
