/*
 * Carries out the person's answer about another helper and then watches for that helper to go
 * away. Accepting removes the service where that is the kind, clears keep_service, starts the
 * keeper and sends it a retry. Keeping sets keep_service and checks the service once on a thread
 * of its own. The watch reads the same preference to decide whether a busy helper should try
 * again.
 */
#include "takeover/commands.h"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/chosen_helper.h"
#include "app/follow_app.h"
#include "app/marks.h"
#include "app/moves.h"
#include "base/thread.h"
#include "bridge/guards.h"
#include "front/service.h"
#include "login_service/service.h"

namespace takeover {
namespace {

using namespace std::chrono_literals;
constexpr const char* kWhere = "takeover";
constexpr std::chrono::milliseconds kRetryTimeout = 5s;

// The result is dropped, so callers go on the same way whether or not the helper took the command.
void retry(const helper::Keeper& keeper) {
  (void)keeper.request({{"cmd", "retry"}}, kRetryTimeout);
}

// Runs `remove_service` on the blocking pool and waits for it.
base::Status remove_on_pool(const app::App& app) {
  std::promise<base::Status> done;
  // Taken before the promise moves into the task, as the local promise is empty afterwards.
  auto result = done.get_future();
  app.blocking([done = std::move(done)]() mutable {
    done.set_value(login_service::remove_service(login_service::kHelperLabel));
  });
  return result.get();
}

}  // namespace

base::Result<nlohmann::json> takeover_accept(const desktop_main::Caller& caller, app::App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return std::unexpected(ok.error());
  const auto screen = app.screen();
  // Points into the local copy `screen`, so a later set_screen does not disturb it.
  const auto* shown = std::get_if<app::screen::Takeover>(&screen);
  if (!shown) return nullptr;
  const std::string kind = shown->kind, system = shown->system;
  app.log(fmt::format("takeover: the person chose to take over ({})", kind));
  const auto shared = app.shared_from_this();
  // Comes before the removal, so a failure here leaves the service in place and shows its error on
  // the same screen.
  if (auto current = app::ensure_current_helper(shared); !current) {
    app.set_screen(app::screen::Takeover{kind, system, current.error()});
    return std::unexpected(current.error());
  }
  if (kind == "service") {
    if (auto removed = remove_on_pool(app); !removed) {
      app.problem(kNotTakenOver, kWhere, removed.error());
      app.set_screen(app::screen::Takeover{kind, system, removed.error()});
      return std::unexpected(removed.error());
    }
    app.log(fmt::format("takeover: the background service {} was stopped and removed",
                        login_service::kHelperLabel));
  }
  app.log("takeover: starting the app's helper");
  // Cleared only once a removal has succeeded; a failed takeover returns earlier and keeps the
  // preference as it was.
  app.prefs().edit([](prefs::Prefs& p) { p.keep_service = false; });
  app::start_keeper(shared);
  if (auto keeper = app.keeper.get()) retry(*keeper);
  return nullptr;
}

base::Result<nlohmann::json> takeover_keep(const desktop_main::Caller& caller, app::App& app) {
  if (auto ok = bridge::from_screens(caller); !ok) return std::unexpected(ok.error());
  app.log("takeover: the person kept the other helper; the app runs no helper while it answers");
  app.prefs().edit([](prefs::Prefs& p) { p.keep_service = true; });
  app::remove_app_mark(app.home());
  const auto shared = app.shared_from_this();
  // The command does not wait for the check; the captured pointer keeps the app alive until it
  // ends.
  std::thread([shared] { single_check(shared); }).detach();
  app::after_overlay(shared);
  return nullptr;
}

void single_check(const app::Shared& app) {
  if (login_service::helper_loaded()) {
    app::stop_keeper(app);
    front::beside_service(app);
  }
  app->status_changed();
}

// Hands out a reference to the one shared value, so assigning through it changes the period for a
// running watch too.
std::chrono::milliseconds& watch_period() {
  static std::chrono::milliseconds period = 20s;
  return period;
}

void watch_once(const app::Shared& app) {
  auto keeper = app->keeper.get();
  if (!keeper || keeper->state().state != "busy") return;
  if (app->prefs().load().keep_service && !login_service::helper_loaded()) retry(*keeper);
}

void start_watch(const app::Shared& app) {
  // A weak pointer, so the watch alone never keeps the app alive.
  std::weak_ptr<app::App> weak = app;
  // The period is measured on the app's clock; between looks at it the
  // thread sleeps real time, so a test's clock that stands still never
  // holds it, and a gone app ends it.
  base::spawn_named("kept-helper-watch", [weak, since = app->clock().monotonic()]() mutable {
    for (;;) {
      {
        // This strong reference ends with the block, before the sleep, so the app is not held
        // between looks.
        auto app = weak.lock();
        if (!app || app->quitting) return;
        // The next period counts from when this look began.
        const auto now = app->clock().monotonic();
        if (now - since >= watch_period()) {
          watch_once(app);
          since = now;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }).detach();
}

}  // namespace takeover
