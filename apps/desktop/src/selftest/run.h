#pragma once
// The self-test's start: the set-up step calls `run` last, and only when the
// app runs in the self-test mode. It opens the meters window on
// OMBREL_SELF_TEST_BAD when set, starts the self-test thread and returns.
// The thread drives the run cycle by cycle (or runs the waits run), writes
// the report and quits the app.
//
// The selftest module is the app's scripted self-test: driven by
// OMBREL_SELF_TEST_*, it walks the app's windows, pages, helper and terminals
// and writes one JSON report. The shipped program never enters it.
// Tier: program — uses only the modules of the tiers below it.
#include "app/app.h"

namespace selftest {

void run(const app::Shared& app);

}  // namespace selftest
