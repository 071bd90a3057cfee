#pragma once
// The app keeps itself at the version its chosen server names for this
// computer (never below the floor): a periodic check every 300 seconds from
// the first reach of the server on, and the person's own checks. A check
// reads the server's app file, lets the helper follow the server's build,
// has the updater fetch and verify the release, keeps it with the job that
// installs it in `PENDING`, tells every window and the tray, and hands a
// fetched release to `decide`.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "server/server_file.h"
#include "update/host.h"

namespace update {

// The key of the server file's per-system versions and the value put for
// "{system}" in its update address.
inline constexpr std::string_view kSystem = "linux";
inline constexpr std::chrono::seconds kCheckInterval{300};
// How long each request of the updater (the release file, the archive) may
// go without a byte before it is given up; a slow link is no reason to.
inline constexpr std::chrono::milliseconds kUpdaterStall{30'000};
// The command that upgrades a server the person runs.
std::string upgrade_command();

// Set by the first `check_soon` of the process, never cleared.
std::atomic<bool>& STARTED();

// The first call starts the periodic checks (the first at once); later calls
// do nothing.
void check_soon(const HostPtr& host);
// One person's check; its callers mark it first, so one runs at a time.
void check_now(const HostPtr& host);
// Sets `checking` and clears `check_error` unless `checking` is set; true
// when it set it, and the caller then starts the check.
bool mark_check();

// A look ends fetched or not, or with the reason that ended it before any fetch.
struct Fetched {
  bool yes = false;
};
using Outcome = std::variant<Fetched, std::string>;

// Blocking, all three.
Outcome look(const HostPtr& host, bool asked);
void check(const HostPtr& host, bool asked);
base::Status fetch_version(Host& host, const server::ServerFile& file, const std::string& origin,
                           const std::string& wanted);

// Whether the offered release is exactly the wanted version.
bool takes(const std::string& wanted, const framework::plugins::Release& offered);

}  // namespace update
