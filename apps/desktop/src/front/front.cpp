/*
 * Runs one helper process, the front door, and links the app to its servers through routed keepers
 * on it. start_as writes the server list, puts the routed keepers in the app's slots and then
 * starts the door; events come back through on_front_event and go to the keeper their key names.
 * hello_watch waits for a hello with a usable number. If none comes in time, or the first one
 * lacks it, fall_back stops the door and has the app start helpers itself. The atomics let these
 * threads see each other's progress without a lock.
 */
#include "front/front.h"

#include <thread>

#include <fmt/format.h>

#include "app/chosen_helper.h"
#include "app/follow_app.h"
#include "app/lookups.h"
#include "app/moves.h"
#include "applog/applog.h"
#include "base/thread.h"
#include "bridge/inside_path.h"
#include "follow/status.h"
#include "front/peer.h"
#include "front/service.h"
#include "identity/homes.h"
#include "login_service/service.h"
#include "ombrels/hold.h"
#include "update/status.h"

namespace front {

std::atomic<bool> FALLBACK{false};
std::atomic<bool> BY_SERVICE{false};
std::atomic<bool> BESIDE_SERVICE{false};
std::atomic<bool> HELLO{false};
// A watch keeps the number its door was started with, so that a later start makes it end instead
// of judging the new door.
std::atomic<std::uint64_t> GENERATION{0};

Timing& timing() {
  static Timing value;
  return value;
}

namespace {

using namespace std::chrono_literals;
constexpr const char* kWhere = "front";
constexpr std::chrono::milliseconds kRequestTimeout = 10s;

// A "front" number of at least 1, whole.
bool front_number(const nlohmann::json& hello) {
  auto it = hello.find("front");
  if (it == hello.end()) return false;
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and a
  // huge one would turn negative as int64. So 1 and 7 pass, while 0, -1, 1.5 and "2" do not.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() >= 1;
  if (it->is_number_integer()) return it->get<std::int64_t>() >= 1;
  return false;
}

// The keeper in `slot` when it is a routed one, taken out of the lock so
// that giving it a state (which calls back into the app) holds no lock.
std::optional<helper::Keeper> routed_in(const app::Guarded<std::optional<helper::Keeper>>& slot) {
  auto keeper = slot.get();
  if (keeper && keeper->route()) return keeper;
  return std::nullopt;
}

void on_ombrel(const app::Shared& app, const nlohmann::json& event) {
  auto key = event.find("key");
  if (key == event.end() || !key->is_string()) return;
  const nlohmann::json state = event.value("helper", nlohmann::json());
  std::optional<std::string> program;
  if (auto p = event.find("program"); p != event.end() && p->is_string())
    program = p->get<std::string>();
  // Events for the first server also carry news for the follow state; events for another server
  // just set the state of its keeper.
  if (*key == app->first_key()) {
    if (follow::from_front(app->follow, event)) {
      app->emit("ombrel:follow", app->follow_view());
      app->status_changed();
    }
    if (auto keeper = routed_in(app->keeper)) keeper->take_routed(state, program);
    return;
  }
  std::optional<helper::Keeper> keeper;
  // The keeper is copied out under the lock and used after it, as in routed_in. A key that no
  // routed keeper has is ignored.
  app->others.with([&](const std::vector<app::Other>& others) {
    for (const auto& o : others)
      if (o.origin == key->get_ref<const std::string&>() && o.keeper.route()) keeper = o.keeper;
  });
  if (keeper) keeper->take_routed(state, program);
}

// Passes an open request on when bridge::inside_path accepts its path and its key is the first
// server's or one that is_other accepts. Other requests are dropped silently.
void on_open(const app::Shared& app, const nlohmann::json& event) {
  auto path = event.find("path");
  auto key = event.find("ombrel");
  if (path == event.end() || !path->is_string() || key == event.end() || !key->is_string()) return;
  auto inside = bridge::inside_path(path->get<std::string>());
  if (!inside) return;
  const auto origin = key->get<std::string>();
  if (origin == app->first_key())
    app::open_path(app, *inside);
  else if (app::is_other(*app, origin))
    app::open_path_on(app, origin, *inside);
}

// The front door's event handler, on its keeper's thread.
void on_front_event(const std::weak_ptr<app::App>& weak, const nlohmann::json& event) {
  auto app = weak.lock();
  if (!app || !event.is_object()) return;
  auto kind = event.find("event");
  if (kind == event.end() || !kind->is_string()) return;
  if (*kind == "hello") {
    if (front_number(event)) {
      // This ends the wait in hello_watch. Once it is set, a later hello without a number no
      // longer makes the app fall back.
      HELLO = true;
      auto build = event.find("build");
      app->log(fmt::format("front: the front door answers ({})",
                           build != event.end() && build->is_string()
                               ? applog::outside(build->get<std::string>())
                               : std::string("?")));
    } else if (!HELLO) {
      // Stopping the front door waits for this very thread: another one does it.
      std::thread([app] { fall_back(app, kTooOld); }).detach();
    }
  } else if (*kind == "ombrel") {
    on_ombrel(app, event);
  } else if (*kind == "open") {
    on_open(app, event);
  }
}

// Gives the front door up when it has not said hello in time. Time is read on
// the app's clock; the pause between looks is real time, so that a test's
// clock that stands still never holds this thread.
void hello_watch(const std::weak_ptr<app::App>& weak, std::uint64_t generation,
                 base::Clock::Monotonic start) {
  for (;;) {
    {
      // The strong pointer lives in this inner block, so it is released before the sleep and the
      // watch does not keep an ending app alive between looks.
      auto app = weak.lock();
      if (!app || app->quitting) return;
      if (HELLO || GENERATION != generation) return;
      if (!app->front.get()) return;
      // With the default 30000 ms wait and 200 ms poll, the door is given up at the first look at
      // or after 30 seconds, so usually within about 30.2.
      if (app->clock().monotonic() - start >= timing().hello_wait) {
        fall_back(app, kNoStart);
        return;
      }
    }
    std::this_thread::sleep_for(timing().hello_poll);
  }
}

// The per-user folder of hashed socket names is this user's own before the
// front door's helpers make sockets in it.
void own_socket_folders(const app::App& app) {
  std::vector<std::filesystem::path> homes = {app.home(), app.first_home()};
  app.others.with([&](const std::vector<app::Other>& others) {
    for (const auto& o : others) homes.push_back(identity::home_for(app.home(), o.origin));
  });
  for (const auto& home : homes) {
    const auto socket = socket_for(home);
    if (!in_hashed_folder(socket)) continue;
    // A bad folder is logged and the start goes on; connect_own makes the same check again before
    // it uses a socket there.
    if (auto own = own_socket_folder(socket.parent_path()); !own)
      app.log(fmt::format("front: the socket folder is not trusted: {}", own.error()));
    return;  // one folder for every hashed name
  }
}

void log_list(const app::App& app, const base::Result<bool>& moved, std::size_t count) {
  if (!moved)
    app.log(fmt::format("front: could not write the front door's list: {}", moved.error()));
  else if (*moved)
    app.log(fmt::format("front: the app's {} Ombrel(s) beside ~/.ombrel are on the front door's list",
                        count));
}

}  // namespace

// With an origin chosen and neither flag set, the door gets just OMBREL_FRONT_WEB. With beside
// alone it gets that and OMBREL_FRONT_SKIP_FIRST. When the chosen server is held beside, it gets
// SKIP_FIRST and FIRST_BESIDE but no WEB, since that server is then on the list instead.
helper::Env front_env(const app::App& app, bool beside) {
  helper::Env env;
  const auto origin = app.origin();
  const bool first_beside = app.held_beside;
  if (origin && !first_beside) env.emplace_back("OMBREL_FRONT_WEB", *origin);
  if (first_beside || beside) env.emplace_back("OMBREL_FRONT_SKIP_FIRST", "1");
  if (first_beside) env.emplace_back("OMBREL_FRONT_FIRST_BESIDE", "1");
  return env;
}

// Refuses while the app quits or an update is restarting it, because a door started then would
// outlive its purpose. The order below matters: list, routed keepers, environment, socket folder,
// start, watch.
bool start_as(const app::Shared& app, bool beside) {
  if (app->quitting) return false;
  {
    auto& shared = update::STATUS();
    std::lock_guard lock(shared.lock);
    if (shared.status.restarting) return false;
  }
  if (app->front.get()) {
    // A door in the wanted mode is kept; one in the other mode must stop first, since its
    // environment was fixed at its start.
    if (BESIDE_SERVICE == beside) return true;
    stop(app);
  }
  auto shipped = app->find_shipped();
  if (!shipped) {
    app->problem(kNoHelper, kWhere, shipped.error());
    return false;
  }
  app::follow_shipped(*app, *shipped);
  BY_SERVICE = false;

  const auto list = app_list(*app);
  log_list(*app, move_list(app->home(), list.pairs, list.first), list.pairs.size());

  // HELLO is cleared before the new door exists, so a hello from the previous door cannot count
  // for this one's watch.
  HELLO = false;
  const std::uint64_t generation = ++GENERATION;

  // The app holds the door and the door holds this callback, so a strong pointer here would be a
  // cycle.
  std::weak_ptr<app::App> weak = app;
  auto door = helper::Keeper::front(
      app->home(), *shipped, app->log_file(),
      [weak](const nlohmann::json& event) { on_front_event(weak, event); },
      helper::copy_installer(), app->clock());
  auto env = front_env(*app, beside);
  // The old keeper is moved out of the slot, so that stopping it happens after the lock is
  // released.
  std::optional<helper::Keeper> replaced;
  auto route_first = [&](std::string key, std::filesystem::path home) {
    auto routed = helper::Keeper::routed(door, std::move(key), std::move(home),
                                         routed_event(app, std::nullopt));
    app->keeper.with([&](std::optional<helper::Keeper>& slot) {
      replaced = std::exchange(slot, std::move(routed));
    });
  };
  // A chosen server held beside is routed by its own key and home. Otherwise the door keeps the
  // "first" one in the app's home, unless it runs beside the service; then the slot is left as it
  // is.
  if (app->held_beside)
    route_first(app->first_key(), app->first_home());
  else if (!beside)
    route_first("first", app->home());
  // A helper the app ran itself for the first server would hold the server
  // against the front door's: it stops.
  if (replaced && !replaced->route()) replaced->stop();
  door.set_env(std::move(env));
  BESIDE_SERVICE = beside;
  // Keepers from an earlier door, or helpers of their own, are replaced before door.start(), so
  // that the first events already find a routed keeper.
  app->others.with([&](std::vector<app::Other>& others) {
    for (auto& o : others)
      o.keeper = helper::Keeper::routed(door, o.origin, identity::home_for(app->home(), o.origin),
                                        routed_event(app, o.origin));
  });
  own_socket_folders(*app);
  app->front.set(door);
  door.start();
  app->log(beside ? "front: started the front door beside the background service; it keeps the "
                    "other Ombrels' helpers"
                  : "front: started the front door; it keeps every Ombrel's helper");
  try {
    const auto started = app->clock().monotonic();
    base::spawn_named("front-hello",
                      [weak, generation, started] { hello_watch(weak, generation, started); })
        .detach();
  } catch (const std::system_error&) {
    // Without the watch the front door runs on unwatched.
  }
  return true;
}

bool ensure(const app::Shared& app) {
  if (FALLBACK || BY_SERVICE) return false;
  if (app->front.get()) return true;
  // The door runs beside the service when the user keeps the service and its helper is loaded; the
  // first server is then left to the service.
  const bool beside = app->prefs().load().keep_service && login_service::helper_loaded();
  return start_as(app, beside);
}

// The door is taken out of its slot under the lock and stopped outside it, so a second call finds
// the slot empty and does not stop it twice. The first server's routed keeper is removed as well,
// while the other servers' keepers stay in the list and are marked stopped.
void stop(const app::Shared& app) {
  std::optional<helper::Keeper> door;
  app->front.with([&](std::optional<helper::Keeper>& slot) { door = std::exchange(slot, {}); });
  if (door) {
    door->stop();
    app->log("front: stopped the front door and its helpers");
  }
  std::optional<helper::Keeper> first;
  app->keeper.with([&](std::optional<helper::Keeper>& slot) {
    // A keeper without a route is a helper the app runs itself, and it is left running.
    if (slot && slot->route()) first = std::exchange(slot, {});
  });
  if (first) first->routed_stopped();
  std::vector<helper::Keeper> others;
  app->others.with([&](const std::vector<app::Other>& list) {
    for (const auto& o : list)
      if (o.keeper.route()) others.push_back(o.keeper);
  });
  for (const auto& k : others) k.routed_stopped();
}

void fall_back(const app::Shared& app, const std::string& reason) {
  // The watch and a hello without a number can both get here; the exchange lets the first through
  // and makes later calls do nothing. It also comes before stop, so that ensure refuses to start a
  // new door meanwhile.
  if (FALLBACK.exchange(true)) return;
  app->problem(kFellBack, kWhere, reason);
  const bool beside = BESIDE_SERVICE;
  stop(app);
  // These keepers routed through the stopped door, so the list is emptied before start_others
  // fills it with the app's own.
  app->others.with([](std::vector<app::Other>& others) { others.clear(); });
  // The server's file was read while the front door followed its build: the
  // app's own helper need not wait for it, and the app follows it itself.
  if (auto file = app->server_file.get()) {
    follow::mark_read(app->follow);
    app->blocking([app, file = std::move(*file)] { app::follow_server(app, file); });
  }
  // During a quit no helper starts: the quit stops only those it finds.
  if (app->quitting) return;
  if (!beside) app::start_keeper(app);
  ombrels::start_others(app);
}

helper::OnEvent routed_event(const app::Shared& app, std::optional<std::string> origin) {
  std::weak_ptr<app::App> weak = app;
  return [weak, origin = std::move(origin)](const nlohmann::json& event) {
    auto app = weak.lock();
    if (!app) return;
    if (origin)
      ombrels::other_event(app, *origin, event);
    else
      app::helper_event(app, event);
  };
}

// Gives nothing when no door runs, which tells the caller to find another way. The keeper is
// handed over and not stored here.
std::optional<helper::Keeper> routed_other(const app::Shared& app, const std::string& origin) {
  auto door = app->front.get();
  if (!door) return std::nullopt;
  return helper::Keeper::routed(*door, origin, identity::home_for(app->home(), origin),
                                routed_event(app, origin));
}

// With A and B saved and C chosen, pairs is A, B and first is C, which move_list then leaves out.
// If C is held beside, pairs becomes C, A, B with no first, and C is not added twice when it is
// saved already. C's empty name makes move_list use its origin as the name.
AppList app_list(const app::App& app) {
  AppList list;
  for (const auto& o : app.prefs().load().others) list.pairs.emplace_back(o.origin, o.name);
  const auto chosen = app.origin();
  if (chosen && app.held_beside) {
    bool listed = false;
    for (const auto& [origin, name] : list.pairs) listed = listed || origin == *chosen;
    if (!listed) list.pairs.insert(list.pairs.begin(), {*chosen, ""});
    return list;
  }
  list.first = chosen;
  return list;
}

namespace {

// Blocks the caller for up to kRequestTimeout. What the door answers is dropped; just success or
// the error is passed on.
base::Status ask_door(const app::App& app, nlohmann::json request) {
  auto door = app.front.get();
  if (!door) return base::fail(kNotRunning);
  auto answer = door->request(std::move(request), kRequestTimeout);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace

// Sends the request to the running door and does not itself write ombrels.json; move_list does
// that.
base::Status add(const app::App& app, const std::string& origin, const std::string& name,
                 std::uint32_t slot) {
  return ask_door(app, {{"cmd", "add"}, {"web", origin}, {"name", name}, {"slot", slot}});
}

base::Status remove(const app::App& app, const std::string& origin) {
  return ask_door(app, {{"cmd", "remove"}, {"web", origin}});
}

}  // namespace front
