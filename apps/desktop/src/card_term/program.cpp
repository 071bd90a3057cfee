/*
 * Finds the command and environment with which a card's terminal is started. helper_program takes
 * them from the background service's entry for the server when BY_SERVICE is set, and otherwise
 * from the keeper the app holds for it. The caller appends "open" and the card to the returned
 * command, so it holds just the program and its leading arguments.
 */
#include "card_term/program.h"

#include <cstdlib>

#include "app/lookups.h"
#include "base/utf8.h"
#include "front/front.h"
#include "front/service.h"
#include "identity/homes.h"

namespace card_term {

namespace {

// With the app's own OMBREL_HOME unset, the helper is told its home is real.
void add_home(Program& out, const std::string& home) {
  out.env.emplace_back("OMBREL_HOME", home);
  if (!std::getenv("OMBREL_HOME")) out.env.emplace_back("OMBREL_REAL_HOME", "1");
}

// The background service keeps the helpers: its status file names the
// program it runs for the server.
base::Result<Program> service_program(const app::App& app, const std::string& origin) {
  bool chosen = app.origin() == origin;
  if (!chosen && !app::is_other(app, origin)) return base::fail("{}", kNotHeld);
  // The chosen server counts as first unless it is held beside another. This selects the service's
  // entry, and a first server gets no OMBREL_HOME below.
  bool first = chosen && !app.held_beside.load();
  auto entry = front::service_helper(app.home(), first, origin);
  if (!entry) return std::unexpected(entry.error());

  Program out;
  // The home named by the service's entry wins; without one it is worked out from the app's home
  // and the origin.
  if (!first)
    add_home(out, base::utf8::sanitize(
                      entry->home ? *entry->home : identity::home_for(app.home(), origin).string()));
  if (!entry->command.empty()) {
    out.command = entry->command;
    return out;
  }
  // An entry without a command is not an error: the app's shipped program stands in, with the
  // environment already set above.
  auto shipped = app.find_shipped();
  if (!shipped)
    return base::fail(
        "The background service does not say which helper it runs, and the app's own could not be "
        "found: {}",
        shipped.error());
  app.log("term: the background service names no helper program; the app's own runs `ombrel open`");
  out.command = {base::utf8::sanitize(shipped->program.string())};
  return out;
}

}  // namespace

std::optional<helper::Keeper> keeper_for(const app::App& app, const std::string& origin) {
  return app::keeper_for(app, origin);
}

base::Result<Program> helper_program(const app::App& app, const std::string& origin) {
  if (front::BY_SERVICE.load()) return service_program(app, origin);
  auto keeper = keeper_for(app, origin);
  if (!keeper) return base::fail("{}", kNotRunByApp);

  // A routed keeper runs nothing itself: the front door's helper serves it.
  std::optional<std::string> program = keeper->program();
  // Follows the routes from front to front until a keeper names a program or the chain ends. No
  // program by then means the helper is still starting.
  for (auto route = keeper->route(); !program && route; route = route->front.route())
    program = route->front.program();
  if (!program)
    return base::fail(
        "This Ombrel's helper is still starting on this computer. Try again in a moment.");

  Program out{.command = {base::utf8::sanitize(*program)}, .env = {}};
  // The program then belongs to the front door, so the routed keeper's own home is passed along to
  // select its server, except under the key "first". An unrouted keeper supplies its whole
  // environment itself.
  if (auto route = keeper->route()) {
    if (route->key != "first") add_home(out, base::utf8::sanitize(keeper->home().string()));
  } else {
    out.env = keeper->env();
  }
  return out;
}

}  // namespace card_term
