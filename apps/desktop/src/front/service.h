#pragma once
// The login-started background service as a front door: asking it on its
// socket whether it keeps every server, its status file `front.json`, the
// keepers of servers it keeps, the list `ombrels.json` every front door
// reads, and the path of a home's helper socket.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/result.h"
#include "front/front.h"
#include "helper/keeper.h"

namespace front {

// `helper.sock` in the home, or a hashed name under /tmp/ombrel-<uid> when
// that path is longer than 100 bytes.
std::filesystem::path socket_for(const std::filesystem::path& home);

// The question on the service's socket, one line with its newline.
inline constexpr std::string_view kQuestion = "{\"kind\":\"front-ombrels\"}\n";
// One attempt: true when the service answers {"ok": true} and closes.
bool ask_service(const std::filesystem::path& socket, std::chrono::milliseconds timeout);

// Asks the background service (up to about 10 s) whether it is a front door
// and acts on the answer.
void beside_service(const app::Shared& app);

struct ServiceHelper {
  std::vector<std::string> command;  // empty: the service names no program
  std::optional<std::string> home;
};
// What the service's `front.json` in `folder` says it runs for a server;
// `now_ms` is the wall clock in milliseconds since 1970.
base::Result<ServiceHelper> service_helper(const std::filesystem::path& folder, bool first,
                                           const std::string& origin, std::uint64_t now_ms);
base::Result<ServiceHelper> service_helper(const std::filesystem::path& folder, bool first,
                                           const std::string& origin);

inline constexpr const char* kNoStatusYet =
    "The background service keeps this Ombrel's helper, but has not said which program it runs "
    "yet. Try again in a few seconds.";
inline constexpr const char* kServiceSilent =
    "The background service that keeps this Ombrel's helper has not answered for a while: it may "
    "have stopped. Quit and reopen Ombrel to start it again.";
inline constexpr const char* kNotKeptYet =
    "The background service does not keep this Ombrel's helper yet: it adds a new Ombrel within "
    "a few seconds. Try again in a moment.";
inline constexpr const char* kServiceStopped =
    "The background service has stopped this Ombrel's helper, so there is no session to show.";

helper::Keeper service_keeper(const app::Shared& app, const std::string& origin);
base::Status add_for_service(const app::App& app);

// Adds the servers of `list` that `ombrels.json` in `home` lacks; true when
// the file changed. One writer at a time.
base::Result<bool> move_list(const std::filesystem::path& home,
                             const std::vector<std::pair<std::string, std::string>>& list,
                             const std::optional<std::string>& first);
// Takes `origin` off that list; true when the file changed.
base::Result<bool> remove_from_list(const std::filesystem::path& home, const std::string& origin);

// Asks the front door to refresh the first server's helper, on the blocking
// pool; with `wait` the caller waits for the answer.
void refresh_first(const app::Shared& app, const std::optional<std::string>& origin, bool wait);

}  // namespace front
