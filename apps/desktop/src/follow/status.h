#pragma once
// What the app knows about following its server's helper build: one record
// for the process (`Shared`), and the view of it that pages, the tray and the
// update window are shown. The lock is held only for copies and writes of
// the record, never while publishing, asking the helper or touching a file;
// publishing (the event "ombrel:follow" and the tray) is the app's, after
// the lock is released.
//
// The follow module keeps the first server's helper at the build the server
// names: fetching, checking and unpacking its archives into helper copies,
// and moving the running helper onto them.
// Tier: foundation — uses only other foundation modules.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "follow/copies.h"

namespace follow {

using Instant = base::Clock::Monotonic;

struct Status {
  bool read = false;                    // the server's build has been looked for
  std::optional<std::string> expected;  // the server's build
  std::optional<Copy> copy;             // the followed copy the keeper would run next
  bool getting = false;                 // a download of the server's build is under way
  std::optional<std::string> problem;   // why the server's own helper could not be got
  std::optional<std::string> note;      // for the person, until seen or withdrawn
  std::optional<std::pair<std::string, Instant>> switching;  // last restart target
  std::optional<std::string> builtin;                        // the shipped helper's build
  std::optional<std::filesystem::path> toast;                // the toast program beside the app
  std::optional<std::string> waits;                          // what a pending move waits for
  std::optional<std::string> advised;                        // the advice last made the note
  std::optional<std::string> newer_noted;
  std::optional<std::pair<std::string, Instant>> moving;  // the person's move
};

// What this subsystem reads of the chosen server's helper state.
struct HelperReport {
  std::string state;  // "starting", "running", "held", "stopped", "service", "failed" …
  std::optional<std::string> build;
  bool older_than_server = false;
  bool newer_than_server = false;
  std::uint32_t working = 0;
  std::uint64_t talk = 0;
  std::optional<std::string> detail;
};

// The process's one follow record, and the instant the first helper start
// began waiting on it.
class Shared {
 public:
  explicit Shared(const base::Clock& clock) : clock_(clock) {}
  Status copy() const;
  // Runs `change` on the record under the lock; `change` must be quick and
  // pure (no publishing, logging or file work).
  template <class F>
  auto edit(F&& change) {
    std::lock_guard lock(mu_);
    return change(status_);
  }
  // Sets the start instant unless already set; gives it.
  Instant started();
  const base::Clock& clock() const { return clock_; }

  // Yes while a "switch-ready" question to the helper is under way.
  std::atomic<bool> asking{false};

  // The one permit of following: held by one run at a time, handed to
  // waiting runs in the order they asked.
  class Turn {
   public:
    explicit Turn(Shared& shared);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    Shared& shared_;
  };

 private:
  const base::Clock& clock_;
  std::mutex turn_mu_;
  std::condition_variable turn_cv_;
  std::uint64_t next_ticket_ = 0, serving_ = 0;
  mutable std::mutex mu_;
  Status status_;
  std::optional<Instant> started_;
};

struct View {
  std::string app;
  std::optional<std::string> running;
  std::optional<std::string> would_run;
  std::optional<std::string> builtin;
  std::optional<std::string> expected;
  bool behind = false;
  bool getting = false;
  std::optional<std::string> problem;
  std::optional<std::string> note;
  std::optional<std::string> advice;
  std::optional<std::string> waits;   // not sent to pages
  std::optional<std::string> moving;  // not sent to pages

  // The ten keys pages see, in order, null for absent values.
  nlohmann::ordered_json to_json() const;
};

// The view of `status` for the helper in `helper`; `app` is the app's stamp.
View make_view(const Status& status, const HelperReport& helper, std::string app, Instant now);

// Records the shipped helper's build and the toast program's path.
void set_shipped(Shared& shared, const std::optional<std::string>& build,
                 const std::optional<std::filesystem::path>& toast);
// No server is chosen: nothing is left to look for.
void mark_read(Shared& shared);
// The person has seen the note. The caller publishes afterwards, always.
void clear_note(Shared& shared);
// Takes a front door's state event for the first server into the record;
// true when a field that pages see changed, so the caller publishes.
bool from_front(Shared& shared, const nlohmann::json& event);

}  // namespace follow
