/*
 * Answers the pages' commands about the app's own update and the helper's move. Each command first
 * asks bridge::either and returns its refusal before changing anything, then works through a new
 * host over the app. The shared record update::STATUS() is used here only under its lock, which
 * update_later lets go before it logs, stores or publishes. Later, retry and a successful helper
 * move end by publishing, so the view on show follows the person's answer.
 */
#include "app_shell/update_commands.h"

#include "app/app.h"
#include "app/follow_app.h"
#include "app_shell/chosen_helper.h"
#include "app_shell/update_host.h"
#include "applog/applog.h"
#include "bridge/guards.h"
#include "update/check.h"
#include "update/decide.h"
#include "update/status.h"
#include "update/view.h"

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;

base::Result<nlohmann::ordered_json> update_state(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return std::unexpected(ok.error());
  return update::view(*update_host_of(app.shared_from_this())).to_json();
}

base::Status update_later(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return ok;
  std::optional<std::string> ready;
  {
    std::lock_guard lock(update::STATUS().lock);
    update::Status& s = update::STATUS().status;
    // `ready` is copied under the lock and decides both here and below, so the log and the
    // preference match the branch taken even if the record changes in between.
    ready = s.ready;
    if (ready)
      s.later = true;
    else
      s.failed.reset();
  }
  if (ready) {
    app.log("update: the person chose later for " + applog::outside(*ready));
    // The version is kept and not a mere flag, so the answer belongs to that version.
    app.prefs().edit([&](prefs::Prefs& p) { p.later_version = ready; });
  } else {
    app.log("update: the person closed the failed-install note");
  }
  auto shared = app.shared_from_this();
  update::publish(*update_host_of(shared));
  // The update note over the main window goes with the person's answer.
  if (std::holds_alternative<app::screen::Update>(app.screen())) app_shell::after_overlay(shared);
  return {};
}

base::Status update_retry(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return ok;
  app.log("update: the person chose to try the update again");
  auto host = update_host_of(app.shared_from_this());
  // mark_check claims the check, so a second press starts no second one; the view is published
  // either way.
  if (update::mark_check()) update::check_now(host);
  update::publish(*host);
  return {};
}

base::Status helper_move_now(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return ok;
  // A failed move returns its error to the page without publishing.
  auto shared = app.shared_from_this();
  // The move publishes the follow view and refreshes the tray itself.
  if (auto moved = app::move_helper_now(shared); !moved) return moved;
  update::publish(*update_host_of(shared));
  return {};
}

base::Status update_restart(const Caller& caller, app::App& app) {
  if (auto ok = bridge::either(caller, app); !ok) return ok;
  auto installed = update::install_now(update_host_of(app.shared_from_this()));
  if (installed) return installed;
  // A failed install is shown by the update view itself.
  std::lock_guard lock(update::STATUS().lock);
  // Only a failure that left no note in the record reaches the page as an error; otherwise it
  // would be told twice.
  if (update::STATUS().status.failed) return {};
  return installed;
}

}  // namespace app_shell
