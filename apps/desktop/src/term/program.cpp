/*
 * Works out how to run the helper of one server. keeper_for yields a keeper only for the app's
 * current origin; helper_program takes the program from it or from the keepers behind its route,
 * and chooses the extra environment by whether it is routed.
 */
#include "term/program.h"

#include <cstdlib>

#include "base/utf8.h"

namespace term {

std::optional<helper::Keeper> keeper_for(const app::App& app, const std::string& origin) {
  if (app.origin() != origin) return std::nullopt;
  return app.keeper.get();
}

base::Result<Program> helper_program(const app::App& app, const std::string& origin) {
  auto keeper = keeper_for(app, origin);
  if (!keeper) return base::fail("{}", kNotRunByApp);

  // A routed keeper runs nothing itself: the front door's helper serves it.
  std::optional<std::string> program = keeper->program();
  // Follows the routes until a keeper names a program or the chain ends.
  for (auto route = keeper->route(); !program && route; route = route->front.route())
    program = route->front.program();
  if (!program)
    return base::fail(
        "This Ombrel's helper is still starting on this computer. Try again in a moment.");

  Program out{.command = {base::utf8::sanitize(*program)}, .env = {}};
  if (auto route = keeper->route()) {
    if (route->key != "first") {
      // The home is that of the keeper asked for, even when the program came from one behind it.
      out.env.emplace_back("OMBREL_HOME", base::utf8::sanitize(keeper->home().string()));
      if (!std::getenv("OMBREL_HOME")) out.env.emplace_back("OMBREL_REAL_HOME", "1");
    }
  } else {
    out.env = keeper->env();
  }
  return out;
}

}  // namespace term
