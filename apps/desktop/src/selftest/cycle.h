#pragma once
// The driver's timetable, kept apart from the clock so that it can be read
// without running: what each cycle does and when the loop ends. Cycles are
// numbered from 1; the thread sleeps 250 ms after each.
#include <cstdint>
#include <optional>
#include <string>

namespace selftest {

inline constexpr std::uint64_t kDefaultSeconds = 25;
// How long a run with the card-terminal step may outlast its length.
inline constexpr std::uint64_t kTermGrace = 80;

// The run's length from OMBREL_SELF_TEST_SECONDS' text (none: unset).
std::uint64_t run_length(const std::optional<std::string>& text);

// What cycle n does besides the steps that run every cycle.
struct Cycle {
  bool event = false;    // "ombrel:selftest" with the payload n - 1
  bool recheck = false;  // an update check starts
  bool close_meters = false;
  bool window = false;  // OMBREL_SELF_TEST_WINDOW is read and acted on
  bool probe = false;   // the facts probe runs in the main page
  friend bool operator==(const Cycle&, const Cycle&) = default;
};
Cycle cycle_plan(std::uint64_t n, std::optional<std::uint64_t> recheck, bool probe);

// The state the end checks of a cycle look at.
struct Progress {
  std::uint64_t elapsed = 0;  // whole seconds since the thread started
  std::uint64_t seconds = kDefaultSeconds;
  bool term = false;  // the card-terminal step runs
  bool term_done = false;
  bool kept_stop = false;
  bool kept_after_close = false;  // the step entries hold "keptAfterClose"
};
bool loop_ends(const Progress& p);

}  // namespace selftest
