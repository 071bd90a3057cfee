/*
 * Fetches the chosen server's app file off the loop's thread and turns the outcome into what the
 * main window shows. reach sets the loading screen and hands reach_now to the blocking pool. A
 * success keeps the file, shows the page and then follows the server's build; a failure ends on
 * the Unreachable screen, unless a removal by the helper's command line moves the app on first.
 * try_again picks what to repeat from the screen shown at that moment, and run_here hands the
 * helper back to the app.
 */
#include "app_shell/reach.h"

#include <thread>

#include "app/follow_app.h"
#include "app/main_view.h"
#include "app/own_page.h"
#include "app/unreachable.h"
#include "app_shell/chosen_helper.h"
#include "app_shell/moves.h"
#include "app_shell/update_host.h"
#include "applog/applog.h"
#include "ombrels/removed_first.h"
#include "server/reach.h"
#include "server/server_file.h"
#include "windows/main_window.h"

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;
namespace {

const nlohmann::json kRetry = {{"cmd", "retry"}};
constexpr std::chrono::seconds kRetryTimeout{5};

void reach_now(const Shared& app, const std::string& origin,
               const std::optional<std::string>& path) {
  auto outcome = server::fetch(origin);
  if (outcome) {
    app::back_up(origin);
    app->log("start: reached " + origin + ": showing its page" +
             (path ? " at " + applog::outside(*path) : ""));
    app->server_file.set(*outcome);
    on_main(app, [app, o = origin, path] { windows::show_at(app, o, path); });
    // The update check first: following the server's build may take long.
    app_shell::update_check_soon(app);
    follow_server(app, *outcome);
    return;
  }
  // The helper's command line may have removed this server: then the app
  // moves to the next one instead.
  if (ombrels::follow_command_removal(app)) return;
  const server::Reach& why = outcome.error();
  follow_nothing_to_read(*app);
  app->log("server: " + origin + ": " + why.debug());
  // A failure for which is_nothing holds gets the app's own sentence about the origin, the others
  // are worded by Reach; the debug text goes to the log alone.
  auto words =
      why.is_nothing() ? app::cannot_reach_words(origin) : server::Reach::words(why, origin);
  app->set_screen(screen::Unreachable{origin, std::move(words), app::down_since(origin)});
  // The main window may still show the server's page, or the engine's own
  // error for it: the screen is only seen, and tried again, on the app's page.
  on_main(app, [app] { windows::show_screens(app); });
  app_shell::update_check_soon(app);
}

}  // namespace

void opening(const Shared& app) {
  // With no main address, or one that is not the app's own, the screen value stays as it was.
  if (auto address = main_address(*app); address && app::is_local(*address))
    app->set_screen(screen::Loading{});
}

void reach(const Shared& app, const std::string& origin, const std::optional<std::string>& path) {
  opening(app);
  app->blocking([app, origin, path] { reach_now(app, origin, path); });
}

void reach_any(const Shared& app, const std::string& origin,
               const std::optional<std::string>& path) {
  if (app->origin() == origin)
    reach(app, origin, path);
  else
    move_to(app, origin, path);
}

base::Status try_again(const Shared& app) {
  // A copy, so the pointers taken from it stay valid after set_screen replaces the app's screen.
  const app::Screen shown = app->screen();
  if (auto* takeover = std::get_if<screen::Takeover>(&shown)) {
    if (auto current = ensure_current_helper(app); !current) {
      app->set_screen(screen::Takeover{takeover->kind, takeover->system, current.error()});
      return current;
    }
    // The reply is dropped: success means the retry was asked for, not that the helper took over.
    // Without a keeper nothing is sent, and the answer is still success.
    if (auto keeper = app->keeper.get()) (void)keeper->request(kRetry, kRetryTimeout);
    return {};
  }
  if (auto* down = std::get_if<screen::Unreachable>(&shown)) {
    reach_any(app, down->origin, std::nullopt);
    return {};
  }
  if (auto chosen = app->origin())
    reach(app, *chosen, std::nullopt);
  else
    app->set_screen(screen::SignIn{});
  return {};
}

void run_here(const Shared& app) {
  app->log("tray: the person asked the app to run the helper");
  // Saved before the helper is started or asked again, because a busy helper brings up the
  // takeover screen only while keep_service is false.
  app->prefs().edit([](prefs::Prefs& p) { p.keep_service = false; });
  if (!app->keeper.get()) {
    start_keeper(app);
    app->status_changed();
    return;
  }
  // The request may wait up to 5 s, so it gets a thread of its own; the captured pointer keeps the
  // app alive meanwhile. The keeper is read again there, as it may have gone since the check
  // above.
  std::thread([app] {
    if (auto keeper = app->keeper.get()) {
      (void)keeper->request(kRetry, kRetryTimeout);
      if (auto state = keeper->state(); state.state == "busy") show_takeover(app, state);
    }
    app->status_changed();
  }).detach();
}

}  // namespace app_shell
