#pragma once
// Moving the running helper onto the build the follow run placed, without
// cutting work off: a helper that can be asked is asked "switch-ready", one
// that cannot is restarted only while no card works, one that is not
// running or is older than the server is restarted at once. There is no
// timer: every helper state report and every placed copy tries again.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "follow/run.h"
#include "follow/status.h"

namespace follow {

// What moving needs of the keeper of the first server's helper.
class Keeper {
 public:
  virtual ~Keeper() = default;
  virtual HelperReport state() const = 0;
  // Sends a request and waits up to `timeout` for its answer (when "ok").
  virtual base::Result<nlohmann::json> request(const nlohmann::json& request,
                                               std::chrono::milliseconds timeout) = 0;
  // Starts the helper again at once, on the keeper's own thread.
  virtual void restart() = 0;
};

// A running helper at this talk level or above is asked before a switch.
inline constexpr std::uint64_t kAskingLevel = 3;
inline constexpr std::chrono::seconds kAskTimeout{5};
// A restart onto the same target is not repeated sooner.
inline constexpr std::chrono::seconds kRepeatGuard{60};

// After each state report of the chosen server's helper: ends a finished
// switch, gives and withdraws notes (publishing when one changed), then
// tries the move.
void helper_changed(Shared& shared, Host& host, const std::shared_ptr<Keeper>& keeper,
                    const HelperReport& state);

// Restarts the helper onto the target build when that is safe, or asks it
// on a thread of its own, or does nothing.
void move_if_safe(Shared& shared, Host& host, const std::shared_ptr<Keeper>& keeper);

// The person's move, from the update window: restarts at once.
base::Status move_now(Shared& shared, Host& host, const std::shared_ptr<Keeper>& keeper,
                      const View& view);

// The build the helper can be moved to now, if any.
std::optional<std::string> move_target(const View& view);

// The waiting words of an answer to "switch-ready".
std::optional<std::string> switch_waits(const nlohmann::json& answer);

}  // namespace follow
