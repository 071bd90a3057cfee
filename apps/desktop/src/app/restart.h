#pragma once
// Restarting the app: a new process of the same program and arguments
// starts, waits for this one to end (so that it becomes the single instance
// and finds the preferences this one left), and this one ends.
#include "app/app.h"

namespace app {

// The variable that tells a restarted app whom to wait for.
inline constexpr const char* kRestartAfter = "OMBREL_RESTART_AFTER";

// Starts the new process, then asks the loop to end. Any thread.
void restart(const Shared& app);
// In a restarted app, before anything else: waits (at most 20 s) for the
// process that restarted it to end.
void wait_for_previous();

}  // namespace app
