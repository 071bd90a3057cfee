#pragma once
// What the web-view host needs of the web engine, over WebKitGTK: the one
// process-wide web context, main-thread checks, and a bounded wait that keeps
// the main loop turning.
#include <chrono>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace platform::webkit {

// True on the thread that runs the event loop (the process's first thread).
bool is_main_thread();

// The process-wide web context every web view of the app shares.
WebKitWebContext* context();

// Turns the default main context for up to `slice`, returning early when an
// event was handled. Used by waits that need WebKit's answers on this thread.
void turn_main_loop(std::chrono::milliseconds slice);

// Runs `fn` on the event-loop thread: at once when already there, else queued.
void on_main_thread(std::function<void()> fn);

// The engine's version, "major.minor.micro".
std::string engine_version();

// The JSON text of a script's result; "" for undefined or a failed evaluation.
std::string json_of(JSCValue* value);

}  // namespace platform::webkit
