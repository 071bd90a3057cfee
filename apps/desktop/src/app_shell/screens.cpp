/*
 * Answers the commands of the app's screens and of server pages, mostly by setting the next screen
 * value and bringing the main window to it. Each command asks a bridge guard before it changes
 * anything and passes the refusal on. A first server is taken by choose_server; a further one
 * typed on the Where screen goes through the Confirm screen and normally ends in ombrels::add.
 * Server fetches run on the blocking pool and window work goes back to the loop's thread, with
 * lambdas holding a shared pointer so that the app outlives them.
 */
#include "app_shell/screens.h"

#include <algorithm>

#include <fmt/format.h>

#include "account/hosted.h"
#include "app/app.h"
#include "app/lookups.h"
#include "app/main_view.h"
#include "app_shell/chosen_helper.h"
#include "app_shell/reach.h"
#include "applog/applog.h"
#include "bridge/guards.h"
#include "bridge/inside_path.h"
#include "ombrels/hold.h"
#include "ombrels/list.h"
#include "server/reach.h"
#include "server/server_file.h"
#include "sign_in/doors.h"
#include "sign_in/sign_in.h"
#include "windows/extra.h"
#include "windows/main_window.h"

namespace prefs {

// A missing key or a value that is not text throws an nlohmann exception out of the conversion, so
// callers must be ready for one.
void from_json(const nlohmann::json& j, Org& org) {
  org.id = j.at("id").get<std::string>();
  org.name = j.at("name").get<std::string>();
}

}  // namespace prefs

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;

namespace {

using namespace app::screen;

// `page_origin`, else `from_screens`, whose refusal is the answer when both refuse.
base::Status page_or_screens(const Caller& caller, const app::App& app) {
  if (bridge::page_origin(caller, app)) return {};
  return bridge::from_screens(caller);
}

bool known(const app::App& app, std::string_view origin) {
  auto all = app::known(app);
  return std::find(all.begin(), all.end(), origin) != all.end();
}

// The app's own screens in the main window, brought forward.
void screens_forward(const app::Shared& app) {
  // Without a handle there is no window to bring forward; the screen value the caller has set
  // stays in place.
  if (!app->handle()) return;
  app::on_main(app, [app] {
    windows::show_screens(app);
    windows::show_main(app);
  });
}

}  // namespace

std::string holds_one_already() {
  return "This app already holds an Ombrel: add " + account::maker_domain() +
         " from Add another Ombrel\u2026.";
}

base::Status add_ombrel(const Caller& caller, app::App& app) {
  if (auto ok = page_or_screens(caller, app); !ok) return ok;
  auto shared = app.shared_from_this();
  // connect_server later reads this screen's adding flag to tell a further server from a first
  // one.
  app.set_screen(Where{std::nullopt, std::nullopt, false, true, account::offer_hosted(app)});
  screens_forward(shared);
  return {};
}

base::Status open_ombrel(const Caller& caller, app::App& app, const std::string& origin,
                         const std::optional<std::string>& path) {
  if (auto ok = page_or_screens(caller, app); !ok) return ok;
  // Only a server the app already holds can be opened this way. The path is checked separately,
  // since a listed origin says nothing about the path that came with it.
  if (!known(app, origin)) return base::fail("{}", kNotOurs);
  if (path && !bridge::inside_path(*path)) return base::fail("Only a path inside Ombrel.");
  app.log("ombrels: the window moves to " + applog::outside(origin));
  auto shared = app.shared_from_this();
  // A page window of its own is itself sent to the server, at / when no path is given; a call from
  // elsewhere goes to ombrels::show.
  if (bridge::page_window(caller.window))
    return windows::extra_goes_to(shared, caller.webview, origin, path.value_or("/"));
  ombrels::show(shared, origin, path);
  return {};
}

base::Status say_ombrels(const Caller& caller, app::App& app, const std::string& email,
                         const std::vector<account::Remembered>& ombrels) {
  if (auto ok = bridge::from_hosted(caller, app); !ok) return ok;
  sign_in::said(app.shared_from_this(), email, ombrels);
  return {};
}

base::Status confirm_link(const Caller& caller, app::App& app, bool yes) {
  if (auto ok = bridge::from_screens(caller); !ok) return ok;
  // confirm points into this copy, so it stays valid while the calls below put up another screen.
  const app::Screen shown = app.screen();
  const auto* confirm = std::get_if<Confirm>(&shown);
  // A late or repeated answer finds another screen: nothing happens, and that counts as success.
  if (!confirm) return {};
  auto shared = app.shared_from_this();
  if (!yes) {
    app_shell::after_overlay(shared);
    return {};
  }
  if (!confirm->adding) {
    app_shell::choose_server(shared, confirm->origin, confirm->path);
    return {};
  }
  // Here adding turns into choosing: the home the app has was never signed in to, so the new
  // server replaces it instead of standing beside it.
  if (app.prefs().load().came_by_mistake(account::hosted_origin(), app.first_home())) {
    app.log("ombrels: nobody signed in to " + account::maker_domain() +
            " here: " + applog::outside(confirm->origin) + " takes its place");
    app_shell::choose_server(shared, confirm->origin, confirm->path);
    return {};
  }
  app_shell::opening(shared);
  // Origin and path are copied out because the screen copy they come from may be gone when the
  // task runs.
  app.task([shared, origin = confirm->origin, path = confirm->path]() mutable {
    shared->blocking([shared, origin = std::move(origin), path = std::move(path)] {
      auto file = server::fetch(origin);
      // The server may have stopped answering since the Confirm screen came up, so the Where
      // screen returns with the origin and the reason.
      if (!file) {
        shared->set_screen(Where{origin, server::Reach::words(file.error(), origin), false, true,
                                 account::offer_hosted(*shared)});
        return;
      }
      // Holding it shows it in the main window: on the loop's thread.
      app::on_main(shared, [shared, origin, file = std::move(*file), path] {
        ombrels::add(shared, origin, file, path);
      });
    });
  });
  return {};
}

// Splits the typed address into origin and invite path, then fetches the app file on the blocking
// pool. The function returns before the fetch is done, so the reply moves into the lambda and is
// settled there.
void connect_server(const Caller& caller, app::App& app, std::string address, Reply reply) {
  if (auto ok = bridge::from_screens(caller); !ok) return reply.reject(ok.error());
  auto origin = server::origin_of(address);
  if (!origin) return reply.reject(origin.error());
  auto path = bridge::invite_path(address);
  const app::Screen shown = app.screen();
  const auto* where = std::get_if<Where>(&shown);
  // Decided before the fetch, as the screen may change while it runs. Adding with a server already
  // chosen asks for confirmation; with none chosen the flag is false and the server is chosen
  // straight away.
  const bool confirm = where && where->adding && app.origin().has_value();
  app.blocking([shared = app.shared_from_this(), origin = std::move(*origin),
                path = std::move(path), confirm, reply = std::move(reply)]() mutable {
    // An exception becomes a rejection, so the screen gets an answer instead of waiting for one.
    try {
      auto file = server::fetch(origin);
      if (!file) return reply.reject(server::Reach::words(file.error(), origin));
      if (confirm)
        shared->set_screen(Confirm{origin, file->name, path, true});
      else
        app_shell::choose_server(shared, origin, path);
      reply.resolve(nullptr);
    } catch (const std::exception& e) {
      reply.reject(fmt::format("Reaching the Ombrel failed: {}", e.what()));
    }
  });
}

base::Status show_ombrels(const Caller& caller, app::App& app,
                          const std::optional<std::string>& remove) {
  if (auto ok = bridge::from_screens(caller); !ok) return ok;
  // An unknown origin is dropped, not refused: the list still opens, with no server marked for
  // removal.
  app.set_screen(Ombrels{remove && known(app, *remove) ? remove : std::nullopt});
  return {};
}

base::Status change_server(const Caller& caller, app::App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return ok;
  const app::Screen shown = app.screen();
  const auto chosen = app.origin();
  const auto* down = std::get_if<Unreachable>(&shown);
  if (down && down->origin != chosen)
    app.set_screen(Ombrels{});
  else
    app.set_screen(Where{chosen, std::nullopt, true, false, true});
  return {};
}

// The origin comes from the calling page, not from an argument, so a page can ask for its own
// removal only.
base::Status manage_ombrels(const Caller& caller, app::App& app) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  app.log("ombrels: the page of " + *origin + " opens the Ombrels screen to remove it");
  auto shared = app.shared_from_this();
  app.set_screen(Ombrels{*origin});
  screens_forward(shared);
  return {};
}

base::Status sign_in_ombrel(const Caller& caller, app::App& app, const std::string& with,
                            const std::optional<std::string>& email) {
  if (auto ok = bridge::from_screens(caller); !ok) return ok;
  auto path = sign_in::sign_in_path(with, email);
  if (!path) return std::unexpected(path.error());
  app.log("account: signing in to Ombrel (" + applog::outside(with) + ")");
  auto shared = app.shared_from_this();
  const std::string hosted = account::hosted_origin();
  // With no server chosen the hosted one becomes the app's server; if it is already listed it is
  // just shown at the sign-in path; otherwise the person is told to add it.
  if (!app.origin()) {
    app_shell::choose_server(shared, hosted, *path);
    return {};
  }
  if (known(app, hosted)) {
    ombrels::show(shared, hosted, *path);
    return {};
  }
  return base::fail("{}", holds_one_already());
}

base::Result<nlohmann::json> account_ombrels(const Caller& caller, app::App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return std::unexpected(ok.error());
  // Without a remembered account the loop has nothing to go through and the answer is an empty
  // array, not null.
  const auto account = app.prefs().load().account.value_or(account::Account{});
  nlohmann::json out = nlohmann::json::array();
  // With a and b in the account and a already held by the app, only b is offered.
  for (const auto& r : account.ombrels)
    if (!known(app, r.address)) out.push_back({{"name", r.name}, {"address", r.address}});
  return out;
}

base::Status back_to_sign_in(const Caller& caller, app::App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return ok;
  // Once a server is chosen this leaves the screen alone and still succeeds.
  if (!app.origin()) app.set_screen(SignIn{});
  return {};
}

base::Status without_account(const Caller& caller, app::App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return ok;
  app.set_screen(Where{std::nullopt, std::nullopt, false, false, false});
  return {};
}

base::Status say_orgs(const Caller& caller, app::App& app, const std::vector<prefs::Org>& orgs) {
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  ombrels::seen(app, *origin, orgs);
  // Only the sign-in door's window reports to the door, and it does so for an empty list too,
  // passing false.
  if (caller.window == sign_in::kDoor)
    sign_in::door_said(app.shared_from_this(), *origin, !orgs.empty());
  return {};
}

}  // namespace app_shell
