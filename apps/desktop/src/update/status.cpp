/*
 * Holds the rules for when a version may be fetched, what is forgotten once the app is current,
 * and the words for each state. The methods of `Status` take no lock themselves, so the shared one
 * is to be used under `STATUS().lock`. The three accessors return function-local statics, built at
 * first use, so the whole process shares one status, one pending slot and one install mutex.
 */
#include "update/status.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace update {

std::chrono::seconds retry_delay(std::uint32_t failures) {
  constexpr std::array<std::chrono::seconds, 3> kDelays = {std::chrono::seconds(300),
                                                           std::chrono::seconds(900),
                                                           std::chrono::seconds(3600)};
  // Zero failures wait as one does, 300 s, and a fourth waits as the third, 3600 s; the clamp also
  // keeps the index in range.
  std::uint32_t n = std::clamp<std::uint32_t>(failures, 1, 3);
  return kDelays[n - 1];
}

bool Status::should_fetch(const std::string& w, Clock::time_point now, bool force) const {
  // Tested before `force`, so even the person's check cannot fetch a refused version or start a
  // second download.
  if (downloading || restarting || (refused && refused->first == w)) return false;
  if (ready == w) return false;
  if (force) return true;
  if (!failed_at || !failed || failed->version != w) return true;
  auto waited = std::chrono::duration_cast<std::chrono::seconds>(now - *failed_at);
  // A minute's grace: after one failure, 240 s waited plus 60 reaches the 300 due.
  return waited + std::chrono::seconds(60) >= retry_delay(failures);
}

bool Status::fetch_failed(const std::string& version, const std::string& reason) {
  auto pair = std::make_pair(version, reason);
  // Only the last pair is kept, so failures A, B, A each count as new.
  bool fresh = last_fetch_failure != pair;
  last_fetch_failure = std::move(pair);
  return fresh;
}

void Status::up_to_date() {
  // The kept fields are moved out first, because the assignment replaces everything else, the
  // failure count and `ready` included.
  Status fresh;
  fresh.restarting = std::move(restarting);
  fresh.window_open = window_open;
  fresh.checking = checking;
  fresh.refused = std::move(refused);
  *this = std::move(fresh);
}

Shared& STATUS() {
  static Shared shared;
  return shared;
}

PendingSlot& PENDING() {
  static PendingSlot slot;
  return slot;
}

std::mutex& LEAVING() {
  static std::mutex leaving;
  return leaving;
}

std::string plain(const std::string& error) {
  if (error.find("was not found in the response") != std::string::npos)
    return "Your Ombrel has no update for this computer yet. It comes with the next Ombrel "
           "release your server takes.";
  if (error.find("does not specify the version it was signed for") != std::string::npos)
    return fmt::format(
        "The update's signature does not say which version it is (a release from before {}), so "
        "it was not used. Your server needs Ombrel {} or newer.",
        kFloor, kFloor);
  if (error.find("was signed for version") != std::string::npos ||
      error.find("SignedVersionMismatch") != std::string::npos)
    return "The update was signed as another version than your server names, so it was not used.";
  return error;
}

std::string menu_words(const Status& s) {
  // The first state that holds wins: a ready version still reads "Restart for" while a check runs.
  if (s.restarting) return fmt::format("Restarting for Ombrel {}\u2026", *s.restarting);
  if (s.ready) return fmt::format("Restart for Ombrel {}", *s.ready);
  if (s.downloading)
    return s.wanted ? fmt::format("Getting Ombrel {}\u2026", *s.wanted)
                    : std::string("Getting the new Ombrel\u2026");
  if (s.checking) return "Checking for updates\u2026";
  return "Check for updates";
}

}  // namespace update
