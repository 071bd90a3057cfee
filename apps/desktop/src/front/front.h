#pragma once
// The front door: the helper program run once as `ombrel front --app`, which
// keeps the helpers of every server used here. The app owns it through a
// front-door keeper (in `App::front`) and talks to each server through a
// routed keeper. When the front door does not answer in time, or answers
// without a front-door number, the app gives it up for the rest of the run
// and runs one helper per server itself.
//
// The front module owns the front door, the background service's front door,
// the helper socket and the front door's list.
// Tier: service — uses only other services, the record and foundation modules.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/result.h"
#include "helper/keeper.h"

namespace front {

// Process-wide flags, read and written without a lock.
extern std::atomic<bool> FALLBACK;        // given up for the rest of the run
extern std::atomic<bool> BY_SERVICE;      // the background service is a front door
extern std::atomic<bool> BESIDE_SERVICE;  // the last front door runs beside the service
extern std::atomic<bool> HELLO;           // the current front door said hello with a number
extern std::atomic<std::uint64_t> GENERATION;  // raised at every start

// The waits of this module; tests shorten the ones that are not measured on
// the app's clock.
struct Timing {
  std::chrono::milliseconds hello_wait{30000};  // on the app's clock
  std::chrono::milliseconds hello_poll{200};    // on the app's clock
  std::chrono::milliseconds question_timeout{3000};
  std::chrono::milliseconds question_pause{500};
  std::chrono::milliseconds question_give_up{9000};
};
Timing& timing();

inline constexpr const char* kNotRunning = "The front door is not running.";
inline constexpr const char* kTooOld = "the front door is too old to be used";
inline constexpr const char* kNoStart = "the front door did not start in time";
inline constexpr const char* kFellBack =
    "The app runs each Ombrel's helper itself: the front door could not be used";
inline constexpr const char* kNoHelper = "The app's helper could not be found in the app";

// Starts the front door (beside the background service or not); true when
// one runs in that mode afterwards.
bool start_as(const app::Shared& app, bool beside);
// Starts one unless it was given up or the service is a front door.
bool ensure(const app::Shared& app);
// Stops the front door and marks its routed keepers stopped.
void stop(const app::Shared& app);
// Gives the front door up for this run; the own helpers start.
void fall_back(const app::Shared& app, const std::string& reason);

// A routed keeper through the running front door for another server.
std::optional<helper::Keeper> routed_other(const app::Shared& app, const std::string& origin);
// The event callback of a routed or service keeper: the chosen server's
// events without an origin, another server's with its origin.
helper::OnEvent routed_event(const app::Shared& app, std::optional<std::string> origin);

// The servers the front door keeps besides its first slot, and the first
// origin the written list leaves out.
struct AppList {
  std::vector<std::pair<std::string, std::string>> pairs;  // (origin, name)
  std::optional<std::string> first;
};
AppList app_list(const app::App& app);

// Asks the running front door to serve or drop a server.
base::Status add(const app::App& app, const std::string& origin, const std::string& name,
                 std::uint32_t slot);
base::Status remove(const app::App& app, const std::string& origin);

// The environment the front door is started with.
helper::Env front_env(const app::App& app, bool beside);

// Puts this module's operations into `App::front_door`, so that starting the
// chosen server's helper and holding other servers go through the front door.
void install(const app::Shared& app);

}  // namespace front
