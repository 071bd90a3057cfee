#include "app_shell/begin.h"

#include <thread>

#include "app/marks.h"
#include "app_shell/chosen_helper.h"
#include "app_shell/links.h"
#include "app_shell/reach.h"
#include "applog/applog.h"
#include "bridge/allow.h"
#include "front/front.h"
#include "front/service.h"
#include "login_service/service.h"
#include "ombrels/forget.h"
#include "ombrels/hold.h"
#include "ombrels/removed_first.h"
#include "prefs/home_files.h"
#include "takeover/commands.h"
#include "windows/extra.h"
#include "windows/main_window.h"

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;

std::optional<std::string> choose_first_server(const App& app) {
  auto prefs = app.prefs().load();
  if (prefs.server) {
    app.log("start: server " + applog::outside(*prefs.server) + " (the app's setting)");
    return prefs.server;
  }
  if (auto from_helper = prefs::helper_web_origin(app.home())) {
    // Used for this start even when it cannot be stored.
    app.prefs().edit([&](prefs::Prefs& p) { p.server = *from_helper; });
    app.log("start: server " + applog::outside(*from_helper) + " (from the helper's folder)");
    return from_helper;
  }
  app.log("start: no server chosen yet: asking where Ombrel is");
  return std::nullopt;
}

void begin(const Shared& app, const std::optional<std::string>& start_link) {
  // Helpers start through the front door from here on.
  front::install(app);
  // Removed servers' homes first, then a removal the helper's command line made.
  ombrels::forget_waiting(app);
  ombrels::take_command_removal(*app);
  // A path to open once, after a restart: taken and cleared at once.
  auto prefs = app->prefs().load();
  std::optional<std::string> open_at = prefs.open_at;
  if (open_at) app->prefs().edit([](prefs::Prefs& p) { p.open_at.reset(); });

  app->held_beside = prefs.first_held_beside(app->home());
  app::write_installed(app->home(),
                       app::MarkFacts{app->version(), app->build(), app::running_program()});

  auto origin = choose_first_server(*app);
  if (origin) {
    // The chosen server's pages may call the app once they show.
    bridge::allow_server(*app, *origin);
    app->set_origin(*origin);
  }

  (void)windows::main_window(app);
  app->log(std::string("start: main window made") +
           (app->hidden() ? " (hidden: started at log-in)" : ""));

  if (prefs.keep_service && login_service::helper_loaded()) {
    app->log(
        "start: the background service runs the helper (kept on dialog C); the app starts none "
        "for this Ombrel");
    std::thread([app] {
      front::beside_service(app);
      ombrels::start_others(app);
    }).detach();
  } else {
    app->log(prefs.keep_service
                 ? "start: kept on dialog C; starting the app's helper to see whether another one "
                   "still answers"
                 : "start: starting the app's helper");
    start_keeper(app);
    ombrels::start_others(app);
  }
  takeover::start_watch(app);

  if (start_link) {
    open_link(app, *start_link);
  } else if (!origin) {
    app->set_screen(screen::SignIn{});
  } else {
    reach(app, *origin, open_at);
  }

  // Open again when it was open at the last quit, but only for a chosen server.
  if (prefs.meters.open && app->origin()) windows::meters_window(app);
}

}  // namespace app_shell
