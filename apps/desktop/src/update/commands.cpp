/*
 * Answers the page's update commands by reading or changing the shared `STATUS()` and handing the
 * work on to the check and install code. Each command returns the error of `bridge::either` before
 * it touches anything. The status lock covers short reads and writes only and is let go before
 * `publish`, `install_now` or a host call.
 */
#include "update/commands.h"

#include "app/app.h"
#include "app/chosen_helper.h"
#include "app/follow_app.h"
#include "bridge/guards.h"
#include "update/app_host.h"
#include "update/check.h"
#include "update/decide.h"
#include "update/status.h"
#include "update/view.h"

namespace update {

base::Result<nlohmann::ordered_json> update_state(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return std::unexpected(ok.error());
  return view(*host_of(app.shared_from_this())).to_json();
}

base::Status update_later(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return ok;
  // Copied under the lock, so the log line and the preference name the very version that `later`
  // was set for, even if a check changes the status meanwhile.
  std::optional<std::string> ready;
  {
    std::lock_guard lock(STATUS().lock);
    Status& s = STATUS().status;
    ready = s.ready;
    if (ready)
      s.later = true;
    else
      s.failed.reset();
  }
  if (ready) {
    app.log("update: the person chose later for " + *ready);
    app.prefs().edit([&](prefs::Prefs& p) { p.later_version = ready; });
  } else {
    app.log("update: the person closed the failed-install note");
  }
  auto shared = app.shared_from_this();
  publish(*host_of(shared));
  // The update note over the main window goes with the person's answer.
  if (std::holds_alternative<app::screen::Update>(app.screen())) app::after_overlay(shared);
  return {};
}

base::Status update_retry(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return ok;
  app.log("update: the person chose to try the update again");
  auto host = host_of(app.shared_from_this());
  // When a check is running already, `mark_check` gives false and no second one starts; the page
  // still gets the current view.
  if (mark_check()) check_now(host);
  publish(*host);
  return {};
}

base::Status helper_move_now(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return ok;
  auto shared = app.shared_from_this();
  // The move publishes the follow view and refreshes the tray itself.
  if (auto moved = app::move_helper_now(shared); !moved) return moved;
  publish(*host_of(shared));
  return {};
}

base::Status update_restart(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return ok;
  // Success means only that the install was started on its own thread or was under way, not that
  // it is finished.
  auto installed = install_now(host_of(app.shared_from_this()));
  if (installed) return installed;
  // A failed install is shown by the update view itself.
  std::lock_guard lock(STATUS().lock);
  // The lock is taken after `install_now` has returned, since that call locks the status itself.
  if (STATUS().status.failed) return {};
  return installed;
}

}  // namespace update
