/*
 * Brings the helper to the build the app would run, or fails with a message. It refreshes what is
 * known from the server, refuses while a needed build is still expected, then restarts the keeper
 * if necessary and polls until the target runs or time is up.
 */
#include "follow/ensure.h"

#include <fmt/format.h>

#include "server/server_file.h"
#include "stamp/stamp.h"

namespace follow {
namespace {

bool runs(const HelperReport& state, const std::string& target) {
  return state.build && stamp::same_build(*state.build, target) && state.state != "starting" &&
         state.state != "held";
}

}  // namespace

base::Status ensure_current(Shared& shared, Host& host, const std::shared_ptr<Keeper>& keeper,
                            std::string_view key, const Network& network) {
  if (auto origin = host.origin()) {
    // A server that cannot be read leaves the decision to what is known.
    if (auto file = server::fetch(*origin)) {
      host.store_file(*file);
      if (host.front_door())
        host.refresh_front(origin, true);
      else
        follow(shared, host, *file, key, network);
    }
  }
  View v = host.view();
  // A recorded problem with no fetch under way means nothing is coming, so the build at hand is
  // used.
  bool coming = shared.edit([](Status& s) { return !s.problem || s.getting; });
  if (v.behind && coming)
    return base::fail(
        "This app's helper{} is older than your server's, {}, and the app does not have your "
        "server's yet. It is still being fetched. Nothing was taken over.",
        v.would_run ? " " + *v.would_run : "", v.expected.value_or(""));
  if (!v.would_run || !keeper) return {};
  const std::string target = *v.would_run;

  HelperReport state = keeper->state();
  // Unlike runs(), this accepts a helper of the target build that is still starting, which avoids
  // restarting it.
  if (state.build && stamp::same_build(*state.build, target) && state.state != "held") return {};

  const base::Clock& clock = shared.clock();
  shared.edit([&](Status& s) { s.switching = std::pair(target, clock.monotonic()); });
  // Behind a front door no restart is made here; the loop only waits.
  if (!host.front_door()) keeper->restart();
  Instant deadline = clock.monotonic() + kStartTimeout;
  for (;;) {
    if (clock.monotonic() >= deadline)
      return base::fail(
          "The app's helper did not start as {} in time. Nothing was taken over; try again.",
          target);
    host.pause(kPollInterval);
    if (runs(keeper->state(), target)) return {};
  }
}

}  // namespace follow
