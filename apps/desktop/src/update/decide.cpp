/*
 * Settles whether a fetched release goes in now, waits or is asked about, and carries the install
 * through. `decide` and `helper_changed` lead to `install_now`, which moves the job out of
 * `PENDING()`, marks `restarting` and runs `put_in` on another thread. That run ends in a restart,
 * in `refuse` or in a recorded failure. `install_at_quit` takes its job from the same place, so a
 * job goes to one taker only. Where both locks are needed, the one of `STATUS()` comes before the
 * one of `PENDING()`; `LEAVING()` is held over a whole install, which makes a quit wait for it.
 */
#include "update/decide.h"

#include <fmt/format.h>

#include "base/escape.h"
#include "update/status.h"
#include "update/view.h"

namespace update {
namespace {

constexpr const char* kUpdating = "Ombrel is updating";

std::string why_ready(const std::string& version) {
  return fmt::format("Your server moved to {}. The app will restart to match it. Cards that are "
                     "working carry on.",
                     version);
}

// A release whose program says it is another version than it was signed as:
// fetched again, it would be installed and refused again, over and over. It
// is refused once, said so, and the app goes on with the version it runs.
void refuse(const HostPtr& host, const std::string& version, const std::string& says,
            const base::Status& back) {
  // `back` is the outcome of putting the earlier installation back: good means the app can go on
  // with it, an error is added to the reason shown.
  const std::string why =
      back ? fmt::format(
                 "Ombrel {} was not installed: its program says it is Ombrel {}. The app "
                 "stays on {} and does not take {} again until it restarts.",
                 version, says, host->version(), version)
           : fmt::format(
                 "Ombrel {} was not installed: its program says it is Ombrel {}, and the "
                 "installation before it could not be put back: {}",
                 version, says, back.error());
  host->log("update: " + base::escape_control(why));
  host->problem(fmt::format("The app could not install Ombrel {}", version), "update", why);
  {
    // Unlike the failure path of `put_in`, this leaves `failures` and `failed_at` alone and sets
    // no `failed`, so no retry is promised.
    std::lock_guard lock(STATUS().lock);
    Status& s = STATUS().status;
    s.ready.reset();
    s.downloading = false;
    s.restarting.reset();
    s.failed.reset();
    s.refused = std::pair(version, why);
    s.error = why;
  }
  if (host->quitting()) return;
  host->start_helper();
  host->bring_kept_back();
  publish(*host);
  // Changes the update screen only where it is showing already; the window is not brought forward
  // for a refusal.
  if (host->update_screen()) host->set_update_screen({version, host->version(), why, true, false});
}

}  // namespace

void decide(const HostPtr& host) {
  const HelperFacts helper = host->helper();
  Status s;
  {
    // A copy, so that the host calls and `install_now`, which locks the status itself, run without
    // the lock. `version` below refers into this copy and stays valid when the shared `ready` is
    // reset.
    std::lock_guard lock(STATUS().lock);
    s = STATUS().status;
  }
  if (!s.ready) return;
  const std::string& version = *s.ready;
  // Tested before the idle case: while the update window is open on this same version the person
  // decides, even with no card working.
  if (s.window_open && s.check_version == s.ready) {
    host->log(
        fmt::format("update: {} is ready; the update window asks", base::escape_control(version)));
    return;
  }
  // With 0 cards working, or with 3 working and a helper older than the server, the install
  // starts, even if the person chose later. With 3 working and a current helper the tests below
  // apply.
  if (helper.working == 0 || helper.older_than_server) {
    host->log(fmt::format(
        "update: installing {} by itself ({})", base::escape_control(version),
        helper.working == 0 ? "no card is working" : "the helper is older than the server"));
    (void)install_now(host);
    return;
  }
  if (s.later) {
    host->log(fmt::format("update: {} waits for tonight (the person chose later)",
                          base::escape_control(version)));
    return;
  }
  host->log(fmt::format("update: {} is ready; asking first ({} cards working)",
                        base::escape_control(version), helper.working));
  // The server's page is not covered by the question; the release stays ready.
  if (host->server_page_shown()) return;
  host->set_update_screen({version, host->version(), why_ready(version), false, false});
  host->show_screens();
}

base::Status install_now(const HostPtr& host) {
  std::optional<Pending> taken;
  {
    std::lock_guard lock(STATUS().lock);
    Status& s = STATUS().status;
    // Tested under the same lock that sets `restarting` below, so of two callers one takes the job
    // and the other returns success without starting anything.
    if (s.restarting || host->quitting()) return {};
    {
      std::lock_guard pending(PENDING().lock);
      taken = std::move(PENDING().pending);
      // A moved-from optional still counts as filled; without the reset the next taker would get
      // an emptied job.
      PENDING().pending.reset();
    }
    if (taken) s.restarting = taken->version;
  }
  // `ready` without a job cannot be installed, so it is cleared rather than offered again.
  if (!taken) {
    {
      std::lock_guard lock(STATUS().lock);
      STATUS().status.ready.reset();
      STATUS().status.error = "The downloaded update is no longer here. Try again fetches it again.";
    }
    publish(*host);
    return base::fail("No new Ombrel is ready yet.");
  }
  host->log("update: installing " + base::escape_control(taken->version));
  publish(*host);
  if (auto shown = host->update_screen()) {
    shown->failed = false;
    shown->restarting = true;
    host->set_update_screen(*shown);
  }
  // `put_in` blocks on `LEAVING()`, the installer and the new program's start, so it must not run
  // on the caller's thread.
  host->thread([host, pending = std::move(*taken)]() mutable { put_in(host, std::move(pending)); });
  return {};
}

void put_in(const HostPtr& host, Pending pending) {
  const std::string version = pending.version;
  // Held until this run returns, failed or not, so the quit steps cannot stop it between the swap
  // and the put-back.
  std::unique_lock leaving(LEAVING());
  host->close_terminals(kUpdating);
  host->let_kept_go(kUpdating);
  host->save_frames();
  host->stop_helper();
  // Cleared before the outcome is known, and not set again if the install fails.
  host->clear_later_version();
  auto installed = pending.install();
  if (installed) {
    // A quit under way ends the app; the new version waits for its next start.
    if (host->quitting()) {
      // No restart follows here to run `settle`, so it is called directly.
      if (pending.settle) pending.settle();
      return;
    }
    // The callback runs just before this process ends. Until then `settle` has not run, and an
    // error can still be answered with `put_back`.
    auto up = host->restart(version, [&] {
      if (pending.settle) pending.settle();
      host->shutdown_dictation();
    });
    if (up) return;
    // A job without `put_back` counts as put back, because an empty status is success.
    auto back = pending.put_back ? pending.put_back() : base::Status{};
    if (up.error().says) return refuse(host, version, *up.error().says, back);
    // From here a program that did not run and an installer that failed share one path, both with
    // their reason in `installed`.
    installed = back ? base::fail("Ombrel {} did not run ({}), so the app stays on {}.", version,
                                  up.error().why, host->version())
                     : base::fail(
                           "Ombrel {} did not run ({}), and the installation before it "
                           "could not be put back: {}",
                           version, up.error().why, back.error());
    host->log("update: " + base::escape_control(installed.error()));
  }
  const std::string& error = installed.error();
  host->problem(fmt::format("The app could not install Ombrel {}", version), "update", error);
  bool window_open = false;
  std::uint32_t failures = 0;
  Failed failed;
  {
    std::lock_guard lock(STATUS().lock);
    Status& s = STATUS().status;
    s.ready.reset();
    s.downloading = false;
    s.restarting.reset();
    // Raised before `retry_delay` is asked, so the first failure gets the delay for 1. The
    // division drops part minutes: a delay of 900 seconds is shown as 15 minutes, one of 90 as 1.
    s.failures += 1;
    s.failed_at = host->clock().monotonic();
    s.error = error;
    auto minutes = static_cast<std::uint32_t>(retry_delay(s.failures).count() / 60);
    s.failed = Failed{version, "The installer said: " + error, minutes};
    failed = *s.failed;
    window_open = s.window_open;
    failures = s.failures;
  }
  // During a quit, what was brought down stays down.
  if (host->quitting()) return;
  host->log(fmt::format("update: {} will be fetched and tried again at a later check",
                        base::escape_control(version)));
  host->start_helper();
  host->bring_kept_back();
  publish(*host);
  bool on_update_screen = host->update_screen().has_value();
  // An update screen already showing gets each failure. Otherwise only the first one brings the
  // window forward, and not over an open update window or the server's page; at `failures` 2 the
  // published view alone tells of it.
  if (on_update_screen || (!window_open && failures < 2 && !host->server_page_shown())) {
    host->set_update_screen(
        {version, host->version(),
         fmt::format("Ombrel {} could not be installed. {} The app will try again by itself in "
                     "about {} minutes.",
                     version, failed.reason, failed.retry_in_minutes),
         true, false});
    host->show_screens();
  }
}

void install_at_quit(const HostPtr& host) {
  // Taken before the status is read, so an install under way has ended and its result is what is
  // seen here.
  std::unique_lock leaving(LEAVING());
  std::optional<Pending> taken;
  {
    std::lock_guard lock(STATUS().lock);
    const Status& s = STATUS().status;
    // A ready update the person did not put off is not installed at quit.
    if (s.later && s.ready) {
      std::lock_guard pending(PENDING().lock);
      taken = std::move(PENDING().pending);
      PENDING().pending.reset();
    }
  }
  if (!taken) return;
  host->log("update: installing " + base::escape_control(taken->version) + " at quit");
  host->stop_helper();
  // A failure here is only logged; the status is not changed and no retry is counted.
  if (auto ok = taken->install(); !ok)
    host->log("update: install at quit failed: " + base::escape_control(ok.error()));
  else if (taken->settle)
    taken->settle();
}

void stop_helpers(const HostPtr& host) {
  std::unique_lock leaving(LEAVING());
  host->stop_helper();
  host->stop_others();
  host->shutdown_dictation();
}

void stop_everything(const HostPtr& host) {
  // Both calls take `LEAVING()` themselves, so it is not held here.
  install_at_quit(host);
  stop_helpers(host);
}

void helper_changed(const HostPtr& host, const HelperFacts& state) {
  Status s;
  {
    std::lock_guard lock(STATUS().lock);
    s = STATUS().status;
  }
  if (!s.ready) return;
  // A put-off update goes in once the helper is "running" with 0 cards; 0 while "starting" does
  // not count. Without `later`, an idle helper alone starts nothing here, unlike in `decide`.
  if (state.older_than_server || (s.later && state.state == "running" && state.working == 0))
    (void)install_now(host);
}

}  // namespace update
