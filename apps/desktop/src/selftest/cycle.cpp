/*
 * Decides from plain numbers what a cycle does and when the loop ends, with no state kept between
 * calls.
 */
#include "selftest/cycle.h"

#include "selftest/env.h"

namespace selftest {

std::uint64_t run_length(const std::optional<std::string>& text) {
  if (!text) return kDefaultSeconds;
  return number(*text).value_or(kDefaultSeconds);
}

Cycle cycle_plan(std::uint64_t n, std::optional<std::uint64_t> recheck, bool probe) {
  Cycle c;
  c.event = (n - 1) % 4 == 0;
  // The bound keeps 4 * recheck from wrapping; a recheck of 5 falls on cycle 20.
  c.recheck = recheck && *recheck != 0 && *recheck <= UINT64_MAX / 4 && n == 4 * *recheck;
  c.close_meters = n == 32;
  c.window = n == 8;
  c.probe = n == 40 && probe;
  return c;
}

bool loop_ends(const Progress& p) {
  if (p.kept_stop && p.kept_after_close) return true;
  if (p.elapsed < p.seconds) return false;
  if (!p.term) return true;
  // Elapsed is at least seconds here, so the subtraction cannot wrap.
  return p.term_done || p.elapsed - p.seconds >= kTermGrace;
}

}  // namespace selftest
