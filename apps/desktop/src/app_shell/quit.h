#pragma once
// The two ways out of the app, guarded by one quitting flag: the person's
// quit (menu, tray, `quit_app`) and the end from outside (an exit request
// with a code, the loop's end, SIGTERM). Whichever comes first does the
// work; the other returns at once.
//
// app_shell, the shell, owns what the app does over its record and services:
// the start-up decision, the chosen server's helper, reaching it, moves and
// links, the screens' commands, quitting and the app's own update host.
// Tier: shell — uses only services, the record and foundation modules.
#include <chrono>
#include <vector>

#include "app/app.h"
#include "framework/window.h"

namespace app_shell {

inline constexpr const char* kQuitReason = "Ombrel is quitting";
// How long the end from outside waits for the helpers before the app ends
// without them.
inline constexpr std::chrono::seconds kHelperStopLimit{20};

// In the self-test's waits run, the pause before the helpers are stopped.
inline constexpr std::chrono::seconds kSelfTestPause{3};

// Hides every window (those leaving full screen are returned instead) and
// the tray icon; logs "quit: the windows are away".
std::vector<framework::Window> take_windows_away(const app::Shared& app);
// Returns at once; a thread of its own closes the card terminals, lets the
// kept ones go, keeps the frames, stops everything and ends the app with
// status 0.
void quit(const app::Shared& app);
// The same work on the calling thread (the loop's); returns once the helpers
// have stopped, or after 20 s of waiting for them.
void ended_by_system(const app::Shared& app);

}  // namespace app_shell
