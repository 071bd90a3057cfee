#pragma once
// The platform shell: the main thread runs the event loop that every card
// window needs and owns every orderly exit of the process.
#include <functional>

namespace tostary::platform {

// Runs `setup` on the calling (main) thread, then `body` on the input thread
// "tostary-in" and the event loop on the main thread. Never returns.
[[noreturn]] void run(std::function<void()> body, std::function<void()> setup = {});

// Makes the calling thread the owner of GLib's main context for good. From
// then on work that other threads hand to the loop (g_main_context_invoke)
// waits for this thread, instead of running at once on theirs while the loop
// is not running, so no window is ever made off the main thread. `run` does
// this first.
void own_main_context();

// Asks the main thread to end the process with `code`; returns at once. When
// several exits are asked for, the highest status wins, so a card that was not
// shown still ends with 1 even if a failing standard output asked for 0 first.
void exit(int code);

// Ends the process now with the highest status asked for (at least `code`).
[[noreturn]] void exit_now(int code);

}  // namespace tostary::platform
