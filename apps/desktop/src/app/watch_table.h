#pragma once
// The watch table: what the page watchdog knows of each window's page, one
// record per window label, behind one mutex. It is a field of the app state
// record; the watchdog's operations (watch/watch.h) are its only writers.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"

namespace app {

struct WatchRecord {
  using Instant = base::Clock::Monotonic;
  std::optional<std::string> build;                         // the page's build, cut to 120
  std::optional<std::string> at;                            // the address's path, cut to 120
  std::optional<std::pair<Instant, std::string>> loading;   // armed: since when, and why
  std::optional<Instant> heard;                             // last finished load or report
  std::optional<Instant> logged;                            // last build or state line
  bool reports = false;                                     // a server page, reporting every minute
  bool load_told = false;
  bool silent_told = false;
  std::optional<bool> shown;                                // as last said
};

struct WatchTable {
  mutable std::mutex mutex;
  std::map<std::string, WatchRecord> records;
  // Every reading of time goes through this clock, so tests move it by hand.
  const base::Clock* clock = &base::SystemClock::instance();
};

}  // namespace app
