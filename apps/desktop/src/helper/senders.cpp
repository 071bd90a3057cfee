/*
 * Each sender blocks its caller until the keeper answers or the limit passes, so the run-here
 * retry waits on a detached thread that owns its callbacks.
 */
#include "helper/senders.h"

#include <thread>

namespace helper {

using namespace std::chrono_literals;

base::Result<nlohmann::json> retry(const Keeper& keeper) {
  return keeper.request({{"cmd", "retry"}}, 5s);
}

base::Result<nlohmann::json> login_collect(const Keeper& keeper) {
  return keeper.request({{"cmd", "login-collect"}}, 660s);
}

void retry_after_run_here(RunHere app) {
  std::thread([app = std::move(app)] {
    if (auto keeper = app.keeper()) {
      (void)retry(*keeper);
      // The answer is ignored; the state held once the request returns decides.
      if (auto state = keeper->state(); state.state == "busy") app.show_takeover(state);
    }
    app.refresh_tray();
  }).detach();
}

}  // namespace helper
