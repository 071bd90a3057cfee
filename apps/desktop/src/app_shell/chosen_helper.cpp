#include "app_shell/chosen_helper.h"
#include "app/main_view.h"

#include <thread>

#include "app/follow_app.h"
#include "app/marks.h"
#include "app/restart.h"
#include "app_shell/moves.h"
#include "app_shell/reach.h"
#include "app_shell/update_host.h"
#include "applog/applog.h"
#include "base/file.h"
#include "bridge/allow.h"
#include "bridge/inside_path.h"
#include "dictate/slot.h"
#include "framework/app.h"
#include "front/front.h"
#include "helper/copies.h"
#include "helper/shipped.h"
#include "login_service/service.h"
#include "ombrels/env.h"
#include "server/reach.h"
#include "update/status.h"
#include "windows/main_window.h"
#include "windows/rules.h"

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;
namespace {

// The last helper state name `helper_event` saw: one problem per entry into
// "failed", one log line per change of name.
struct Last {
  std::mutex mutex;
  std::string name;
};
Last& last() {
  static Last record;
  return record;
}

helper::Prepare prepare_for(const Shared& app) {
  if (app->held_beside) return helper::copy_installer();
  std::weak_ptr<App> weak = app;
  return [weak](const std::filesystem::path& home, const helper::Shipped& shipped) {
    auto app = weak.lock();
    if (!app) return helper::Prepared{helper::Failed{"The app is ending."}};
    return prepare_followed(*app, home, shipped);
  };
}

}  // namespace

void start_keeper(const Shared& app) {
  // One start at a time, so that two callers never make two keepers.
  std::lock_guard one(app->starting_keeper);
  if (app->quitting) return;
  {
    // The app's own update is being put in: its install starts the helper.
    std::lock_guard status(update::STATUS().lock);
    if (update::STATUS().status.restarting) return;
  }
  // The front door first, when the app set one up and has not given it up.
  if (app->front_door.get() && !front::FALLBACK) {
    if (app->front.get()) return;
    if (front::start_as(app, false)) return;
  }
  if (app->keeper.get()) return;
  auto shipped = app->find_shipped();
  if (!shipped) {
    app->problem("The app's helper could not be found in the app", "keeper", shipped.error());
    return;
  }
  follow_shipped(*app, *shipped);
  std::weak_ptr<App> weak = app;
  auto on_event = [weak](const nlohmann::json& value) {
    if (auto app = weak.lock()) helper_event(app, value);
  };
  const auto home = app->first_home();
  (void)base::make_private_folder(home);
  auto keeper = helper::Keeper::make(home, *shipped, app->log_file(), std::move(on_event),
                                     prepare_for(app), app->clock());
  if (!app->held_beside) {
    keeper.set_env(ombrels::first_env(*app));
  } else if (auto chosen = app->origin()) {
    keeper.set_env(ombrels::other_env(
        *app, static_cast<std::uint32_t>(app->prefs().load().others.size()), *chosen));
  }
  // Stored before it starts, so that its first announcements read its own
  // state rather than that of no keeper.
  app->keeper.set(keeper);
  keeper.start();
}

void stop_keeper(const Shared& app) {
  if (app->front.get()) {
    front::stop(app);
    return;
  }
  std::optional<helper::Keeper> keeper;
  {
    // Not in the middle of a start, whose keeper would be set after this and
    // left running.
    std::lock_guard one(app->starting_keeper);
    app->keeper.with([&](std::optional<helper::Keeper>& k) { keeper = std::exchange(k, {}); });
  }
  if (keeper) keeper->stop();
}

void helper_event(const Shared& app, const nlohmann::json& value) {
  if (app->quitting || !value.is_object()) return;
  auto event = value.find("event");
  if (event == value.end() || !event->is_string()) return;
  if (*event == "open") {
    auto path = value.find("path");
    if (path == value.end() || !path->is_string()) return;
    if (auto inside = bridge::inside_path(path->get<std::string>())) open_path(app, *inside);
    return;
  }
  if (*event != "keeper") return;

  const helper::HelperState state = app->helper_state();
  {
    auto& l = last();
    std::lock_guard lock(l.mutex);
    if (state.state == "failed" && l.name != "failed")
      app->problem("The app's helper failed", "helper", state.detail.value_or(""));
    if (state.state != l.name) {
      app->log("helper: " + applog::outside(state.state) +
               (state.detail ? " (" + applog::outside(*state.detail) + ")" : ""));
      l.name = state.state;
    }
  }
  // "running" and "busy" exclude each other, so one reading serves both.
  const bool keep_service = app->prefs().load().keep_service;
  if (state.state == "running" && keep_service) {
    app->log(
        "takeover: kept on dialog C, but no other helper answers now: the app runs its own helper");
    app->prefs().edit([](prefs::Prefs& p) { p.keep_service = false; });
  }
  app->status_changed();
  if (auto chosen = app->origin())
    windows::emit_helper(app, *chosen, state);
  else
    app->emit("ombrel:helper", helper::to_ordered_json(state));
  if (state.state == "busy" && !keep_service) show_takeover(app, state);
  if (state.state == "running") {
    app::write_app_mark(app->home(),
                        app::MarkFacts{app->version(), app->build(), app::running_program()});
    if (std::holds_alternative<screen::Takeover>(app->screen())) {
      app->log("takeover: the app's helper runs now");
      after_overlay(app);
    }
  }
  app_shell::update_helper_changed(app, state);
  follow_helper_changed(app, state);
}

void show_takeover(const Shared& app, const helper::HelperState& state) {
  if (std::holds_alternative<screen::Takeover>(app->screen())) return;
  const std::string kind = login_service::helper_loaded() ? "service" : "terminal";
  app->log("takeover: another helper already runs here (" + kind +
           (state.busy_pid ? ", pid " + std::to_string(*state.busy_pid) : "") +
           "): showing dialog C");
  // The system the screen names the computer after, as the app facts give it.
  app->set_screen(screen::Takeover{kind, "linux", std::nullopt});
  on_main(app, [app] { windows::show_screens(app); });
}

void after_overlay(const Shared& app) {
  auto chosen = app->origin();
  if (!chosen) {
    app->set_screen(screen::SignIn{});
    return;
  }
  if (!app->server_file.get()) {
    reach(app, *chosen, std::nullopt);
    return;
  }
  on_main(app, [app] { windows::show_server(app); });
}

void choose_server(const Shared& app, const std::string& origin,
                   const std::optional<std::string>& path) {
  const auto chosen = app->origin();
  const bool changed = chosen && *chosen != origin;
  app->prefs().edit([&](prefs::Prefs& p) {
    p.server = origin;
    p.open_at = changed ? path : std::nullopt;
  });
  if (!changed) {
    bridge::allow_server(*app, origin);
    app->set_origin(origin);
    reach(app, origin, path);
    return;
  }
  app->log("server changed to " + origin + ": restarting");
  opening(app);
  std::thread([app] {
    dictate::shutdown(*app);
    stop_keeper(app);
    restart(app);
  }).detach();
}

}  // namespace app_shell
