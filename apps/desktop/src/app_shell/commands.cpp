/*
 * Answers the page commands of the app's own screens: each asks bridge::from_screens about the
 * caller first and returns its error before touching the app, then passes the work to the shell's
 * functions.
 */
#include "app_shell/commands.h"

#include "app_shell/chosen_helper.h"
#include "app_shell/quit.h"
#include "app_shell/reach.h"
#include "bridge/guards.h"

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;

base::Result<base::JsonText> screen_state(const desktop_main::Caller& caller, App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return std::unexpected(ok.error());
  return app::to_json_text(app.screen());
}

base::Result<nlohmann::json> quit_app(const desktop_main::Caller& caller, App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return std::unexpected(ok.error());
  quit(app.shared_from_this());
  // Null is the success answer. It can go out before the app ends, because quit leaves its slow
  // steps to a detached thread.
  return nullptr;
}

base::Result<nlohmann::json> close_screen(const desktop_main::Caller& caller, App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return std::unexpected(ok.error());
  after_overlay(app.shared_from_this());
  return nullptr;
}

base::Result<nlohmann::json> try_again(const desktop_main::Caller& caller, App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return std::unexpected(ok.error());
  // The single shared pointer selects another overload than this two-parameter command, so the
  // call does not recurse.
  if (auto done = app_shell::try_again(app.shared_from_this()); !done)
    return std::unexpected(done.error());
  return nullptr;
}

}  // namespace app_shell
