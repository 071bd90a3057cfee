#pragma once
// The record behind a Keeper handle, shared by the keeper's loop and its
// channel. Each lock-guarded field has a lock of its own, held only for its
// own short step; no two keeper locks are ever held at once, except that
// `launch_mu` is taken first and holds the input's and the child's locks for
// the start of a helper. The event callback and the log are called with none
// held.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "helper/keeper.h"
#include "helper/state.h"

namespace helper {

// A started helper process. It stays in `child` until it has ended, so
// whoever finds it there may still signal it: its id cannot be reused yet.
struct Process {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the process has ended; -1 when the system has none
};

// Room for the one answer of one request.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<nlohmann::json> answer;
};

struct Inner {
  std::filesystem::path home;
  Shipped shipped;
  Prepare prepare;
  // Held while a helper is started and made known in `stdin_fd` and `child`,
  // and while `stop` sets `stopping`: a stop either finds the started helper
  // or comes first, and then no helper starts.
  std::mutex launch_mu;
  std::mutex stdin_mu;
  int stdin_fd = -1;  // the running helper's input; -1 while none runs
  std::mutex child_mu;
  std::optional<Process> child;
  // Under `child_mu`: a start is under way, from its prepare step until its
  // helper is in `child` or it ended without one; and a restart was asked for
  // meanwhile, which that start must not miss: it read its copy and
  // environment before the restart's caller changed them.
  bool starting = false;
  bool restart_asked = false;
  std::mutex waiting_mu;
  std::map<std::uint64_t, std::shared_ptr<Slot>> waiting;
  std::atomic<std::uint64_t> next_id{1};
  mutable std::mutex state_mu;
  HelperState state = HelperState::empty("starting");
  OnEvent on_event;
  std::filesystem::path log;
  std::mutex env_mu;
  Env env;
  mutable std::mutex program_mu;
  std::optional<std::string> program;
  mutable std::mutex args_mu;
  std::vector<std::string> args{"run", "--app"};
  std::optional<Route> route;
  std::atomic<bool> restart_now{false};
  std::atomic<bool> stopping{false};
  // Wakes the keeper's pauses when `stopping` is set.
  std::mutex pause_mu;
  std::condition_variable pause_cv;
  std::atomic<bool> clean_bin{true};
  const base::Clock& clock;

  explicit Inner(const base::Clock& c) : clock(c) {}

  void write_log(std::string_view text) const;
  // Calls the event callback with {"event": "keeper", "state": ...} when
  // `after` differs from `before`.
  void announce(const HelperState& before, const HelperState& after) const;
  // Changes the state under its lock and announces the change.
  template <class F>
  void change_state(F&& change) {
    HelperState before, after;
    {
      std::lock_guard lock(state_mu);
      before = state;
      change(state);
      after = state;
    }
    announce(before, after);
  }
  // Sorts one parsed line of the helper's output: answers, state events, the rest.
  void dispatch(const nlohmann::json& line);
  // Answers every waiting request with {"ok": false, "error": "The helper stopped."}.
  void answer_all_stopped();
  // Closes the helper's input, if it has one.
  void close_stdin();
  // Waits until `child` is empty, holds a process other than `pid` (any
  // process when none is given), or that process has ended; false when
  // `limit` passed on the clock first.
  bool wait_gone(std::optional<pid_t> pid, std::chrono::nanoseconds limit);
  // The keeper thread's pause between starts: `span` on the clock, or until
  // a stop, which must not wait out the pause.
  void pause(std::chrono::nanoseconds span);
  // Sets `stopping` and wakes a pause.
  void set_stopping();
  // Kills the process in `child`, when it is still `pid` (or any, when none).
  void kill_child(std::optional<pid_t> pid);
};

}  // namespace helper
