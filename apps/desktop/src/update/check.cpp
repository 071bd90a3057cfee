/*
 * Compares the app version the connected server names with the one running, and fetches that
 * version when the status record allows it. `check_soon` repeats this in a spawned task and
 * `check_now` does it once for a person; both go through `check`, which calls `look`, publishes,
 * and calls `decide` only after a fetch that succeeded. `look` settles the cases that need no
 * download and leaves the rest to `fetch_version`, which puts a signature-checked install job in
 * PENDING. Progress and errors are kept in the shared STATUS record, used here under its lock,
 * which is not held during the download.
 */
#include "update/check.h"

#include <fmt/format.h>

#include "base/escape.h"
#include "follow/settings.h"
#include "update/decide.h"
#include "update/install.h"
#include "update/signed.h"
#include "update/status.h"
#include "update/view.h"

namespace update {
namespace {

using framework::plugins::Release;

// The plain `auto` return type gives the caller a copy, so no reference into the record outlives
// the lock.
template <class F>
auto locked(F&& f) {
  std::lock_guard lock(STATUS().lock);
  return f(STATUS().status);
}

// The one-shot install job: it owns the updater, the release and the bytes,
// and hands the bytes over at its first run.
std::function<base::Status()> install_job(framework::plugins::UpdateCheck updater, Release release,
                                          std::string bytes) {
  struct Owned {
    framework::plugins::UpdateCheck updater;
    Release release;
    std::optional<std::string> bytes;
  };
  // Copies of the returned function share this one object, so a run through one copy uses up the
  // bytes for all of them.
  auto owned = std::make_shared<Owned>(Owned{std::move(updater), std::move(release), std::move(bytes)});
  return [owned]() -> base::Status {
    if (!owned->bytes) return base::fail("this update was already installed once.");
    std::string bytes = std::move(*owned->bytes);
    // A moved-from optional still counts as filled, so the reset is what marks the job as used. It
    // comes before the install, so a failed install cannot be repeated with the same job either.
    owned->bytes.reset();
    return owned->updater.install(owned->release, bytes);
  };
}

}  // namespace

std::string upgrade_command() {
  return fmt::format("curl -fsSL {}/download/ombrel-server.mjs | bun run - upgrade",
                     follow::settings::kSite);
}

std::atomic<bool>& STARTED() {
  static std::atomic<bool> started{false};
  return started;
}

void check_soon(const HostPtr& host) {
  // `exchange` returns the old value, so only the first call starts the loop, even if two come at
  // once. The loop checks straight away and ends when `pause` returns false.
  if (STARTED().exchange(true)) return;
  host->spawn([host] {
    do check(host, false);
    while (host->pause(kCheckInterval));
  });
}

void check_now(const HostPtr& host) {
  host->spawn([host] { check(host, true); });
}

// Claims the person's check: false means one is already under way. `check` with `asked` set gives
// the claim back; background checks leave it alone.
bool mark_check() {
  return locked([](Status& s) {
    if (s.checking) return false;
    s.checking = true;
    s.check_error.reset();
    return true;
  });
}

// Equality, not "newer than", so the app can also go back to an older version when the server
// names one.
bool takes(const std::string& wanted, const Release& offered) {
  return offered.version == wanted;
}

// A string is the reason the check could not finish, `Fetched{true}` a new version ready to
// install, and `Fetched{false}` everything else, including a failed download, whose error is then
// in the status.
Outcome look(const HostPtr& host, bool asked) {
  auto origin = host->origin();
  if (!origin) return std::string("This app is not connected to an Ombrel yet.");
  auto fetched = host->fetch_file(*origin);
  if (!fetched) {
    const server::Reach& why = fetched.error();
    if (auto* nothing = std::get_if<server::Reach::Nothing>(&why.value))
      return fmt::format("Nothing answered at {}: {}.", *origin, nothing->detail);
    return server::Reach::words(why, *origin);
  }
  const server::ServerFile file = std::move(*fetched);
  host->store_file(file);
  // A person's check goes on without waiting for `follow`, while a background check finishes it
  // before comparing versions.
  if (asked)
    host->spawn([host, file] { host->follow(file); });
  else
    host->follow(file);

  auto wanted = file.wanted_version(kSystem);
  if (!wanted) {
    locked([](Status& s) { s.last_fetch_failure.reset(); });
    return fmt::format(
        "Your Ombrel at {} names no app version for this computer, so there is none to update "
        "to.",
        *origin);
  }
  const std::string running = host->version();
  // Comes before the floor test, so an app that already runs the named version counts as up to
  // date whatever the floor is.
  if (*wanted == running) {
    locked([](Status& s) { s.up_to_date(); });
    return Fetched{false};
  }
  if (below_app_floor(*wanted, kFloor)) {
    locked([](Status& s) { s.last_fetch_failure.reset(); });
    return fmt::format(
        "Your Ombrel at {} names Ombrel {}, older than the oldest this app goes back to ({}), so "
        "it stays on {}. On a server you run: in Settings, Server press Back up and upgrade, or "
        "on the server's computer run: {}",
        *origin, *wanted, kFloor, running, upgrade_command());
  }
  const auto now = host->clock().monotonic();
  bool go = locked([&](Status& s) {
    if (asked) s.check_version = *wanted;
    // A refused release is said again, and never fetched again.
    if (s.refused && s.refused->first == *wanted) {
      s.wanted = *wanted;
      s.error = s.refused->second;
    }
    return s.should_fetch(*wanted, now, asked);
  });
  if (!go) return Fetched{false};
  // Read before the fetch, which may change the recorded failure. Retries of a version that failed
  // last time do not log this line again.
  bool told = locked([&](Status& s) {
    return s.last_fetch_failure && s.last_fetch_failure->first == *wanted;
  });
  if (!told)
    host->log(fmt::format("update: the server runs {}, this app is {}: fetching it",
                          base::escape_control(*wanted), running));
  {
    // The preferences are read with the status held, so `later` and
    // `wanted` change together.
    std::lock_guard lock(STATUS().lock);
    Status& s = STATUS().status;
    s.wanted = *wanted;
    s.error.reset();
    s.later = host->later_version() == *wanted;
  }
  auto fetched_ok = fetch_version(*host, file, *origin, *wanted);
  // `fresh` is what `fetch_failed` returns, and only then is a problem raised below. The error
  // goes into the status on every failure.
  bool fresh = locked([&](Status& s) {
    s.downloading = false;
    if (fetched_ok) {
      s.ready = *wanted;
      s.failed.reset();
      s.last_fetch_failure.reset();
      return false;
    }
    s.error = fetched_ok.error();
    return s.fetch_failed(*wanted, fetched_ok.error());
  });
  if (fetched_ok) {
    host->log(
        fmt::format("update: {} fetched and its signature checked", base::escape_control(*wanted)));
    return Fetched{true};
  }
  if (fresh)
    host->problem(fmt::format("The app could not fetch Ombrel {}", *wanted), "update",
                  fetched_ok.error());
  return Fetched{false};
}

// The order matters: the claim and the reason are settled first, so `publish` shows a finished
// check, and `decide` comes last. The reason from a background check is neither stored nor logged
// here.
void check(const HostPtr& host, bool asked) {
  Outcome outcome = look(host, asked);
  const std::string* reason = std::get_if<std::string>(&outcome);
  if (asked) {
    locked([&](Status& s) {
      s.checking = false;
      s.check_error = reason ? std::optional<std::string>(*reason) : std::nullopt;
    });
    if (reason)
      host->log("update: the person's check could not finish: " + base::escape_control(*reason));
  }
  publish(*host);
  if (auto* fetched = std::get_if<Fetched>(&outcome); fetched && fetched->yes) decide(host);
}

base::Status fetch_version(Host& host, const server::ServerFile& file, const std::string& origin,
                           const std::string& wanted) {
  auto address = file.update_url(origin, kSystem);
  if (!address) return base::fail("The server names no update file.");
  // Not cleared in this function on any path; `look` does that after the call, for success and
  // failure alike.
  locked([](Status& s) { s.downloading = true; });
  publish(host);
  const std::string key = host.update_key();
  // `wanted` is captured by value because the updater moves into the install job and outlives this
  // call.
  auto updater = host.updater(
      key, address->href(),
      [wanted](const std::string&, const Release& offered) { return takes(wanted, offered); },
      kUpdaterStall);
  if (!updater) return std::unexpected(updater.error());
  // Two layers: the outer one fails when the check itself fails, the inner one is empty when no
  // offered release passed `takes`.
  auto release = updater->check();
  if (!release) return std::unexpected(release.error());
  if (!*release) return base::fail("The server's update file does not offer {}.", wanted);
  auto bytes = updater->download(**release, [](std::size_t, std::optional<std::size_t>) {}, [] {});
  if (!bytes) return std::unexpected(plain(bytes.error()));
  // Must come before the next statement, which moves the release and the bytes away, and bytes
  // that do not pass never reach PENDING.
  if (auto ok = signed_for(*bytes, (*release)->signature, key, wanted); !ok) return ok;
  Pending pending{wanted, install_job(std::move(*updater), std::move(**release), std::move(*bytes)),
                  put_back_last, settle_last};
  {
    std::lock_guard lock(PENDING().lock);
    PENDING().pending = std::move(pending);
  }
  return {};
}

}  // namespace update
