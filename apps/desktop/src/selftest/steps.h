#pragma once
// The self-test's steps that run every cycle of the driver, and what they
// share with it: the entries they report under "term" and the two flags that
// end a run.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace selftest {

// Ordered (key, value) pairs; reported as one object, the last of a key wins.
using Entries = std::vector<std::pair<std::string, nlohmann::json>>;

// Set by the card-terminal step once it has finished.
extern std::atomic<bool> TERM_DONE;
// Set through the kept-session step's command file.
extern std::atomic<bool> KEPT_STOP;

// The card-terminal step, every cycle while OMBREL_SELF_TEST_TERM is set.
void term_step(const app::Shared& app, std::uint64_t cycle, Entries& entries);
// The kept-session step, every cycle while OMBREL_SELF_TEST_KEPT is set;
// `kept` is that variable's text.
void kept_step(const app::Shared& app, const std::string& kept, std::uint64_t cycle,
               Entries& entries);

}  // namespace selftest
