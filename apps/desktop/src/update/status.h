#pragma once
// The process-wide state of the app's own update: what the server wants,
// what is fetched and waiting, what failed and when a failed version may be
// fetched again, and the words the tray's update item shows.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"

namespace update {

using Clock = std::chrono::steady_clock;

// The oldest app version this app moves to.
inline constexpr std::string_view kFloor = "0.1.27";

struct Failed {
  std::string version;
  std::string reason;
  std::uint32_t retry_in_minutes = 0;
  bool operator==(const Failed&) const = default;
};

struct Status {
  std::optional<std::string> wanted, ready, error;
  std::optional<Failed> failed;
  std::optional<std::pair<std::string, std::string>> last_fetch_failure;  // version, reason
  std::optional<std::string> check_error, check_version, restarting;
  // A version whose program said it is another once it was installed, and
  // the words that say so: no check fetches it again while the app runs.
  std::optional<std::pair<std::string, std::string>> refused;
  std::optional<Clock::time_point> failed_at;
  std::uint32_t failures = 0;
  bool downloading = false, later = false, window_open = false, checking = false;

  // Whether a fetch of `wanted` may start now; `force` for the person's check.
  bool should_fetch(const std::string& wanted, Clock::time_point now, bool force) const;
  // Records a failed fetch; true when this (version, reason) differs from the last one.
  bool fetch_failed(const std::string& version, const std::string& reason);
  // Back to the start when the app already runs the wanted version; the
  // window, the person's check, an install under way and a refused version
  // are kept.
  void up_to_date();
};

// The wait before a failed version is fetched again: 5, 15, then 60 minutes.
std::chrono::seconds retry_delay(std::uint32_t failures);

// The one status of the process and its lock.
struct Shared {
  std::mutex lock;
  Status status;
};
Shared& STATUS();

// A verified update waiting to be installed; running `install` consumes it.
// After an install, `put_back` brings the earlier installation back and
// `settle` lets the new one stay for good; either may be empty (nothing to
// do).
struct Pending {
  std::string version;
  std::function<base::Status()> install;
  std::function<base::Status()> put_back{};
  std::function<void()> settle{};
};
struct PendingSlot {
  std::mutex lock;
  std::optional<Pending> pending;
};
PendingSlot& PENDING();

// Held for a whole install run and for the install at quit.
std::mutex& LEAVING();

// The person's words for an updater error.
std::string plain(const std::string& error);

// The text of the tray's update item.
std::string menu_words(const Status& status);

}  // namespace update
