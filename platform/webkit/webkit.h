#pragma once
// What the web-view host needs of the web engine, over WebKitGTK: the web
// contexts (one per data store: the app's own, and named stores made on
// demand) with their data kept under the app's data folder, main-thread
// checks, and a bounded wait that keeps the main loop turning.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace platform::webkit {

// True on the thread that runs the event loop (the process's first thread).
bool is_main_thread();

// Where web data lives: the default store in `folder`/"default", each named
// store in `folder`/"stores"/<uuid>, caches beside them. Takes effect only
// before the first context is made (false after); without it WebKit's own
// folders are used. Main thread.
bool set_data_folder(std::filesystem::path folder);
std::optional<std::filesystem::path> data_folder();

// The web context of the app's default data store, made on first use.
WebKitWebContext* context();

// A named data store: a 16-byte UUID.
using StoreId = std::array<std::uint8_t, 16>;
std::string store_name(const StoreId& id);  // lower-case "8-4-4-4-12"
std::optional<StoreId> parse_store_name(std::string_view name);

// The web context of a named store, made on first use and kept for the
// process (so the store counts as open from then on). Needs the data folder.
WebKitWebContext* context_for(const StoreId& id);
// Whether the named store's context was made in this process.
bool store_open(const StoreId& id);
// The named stores on disk, in name order.
std::vector<StoreId> stores_on_disk();
// Deletes a named store that is not open; false when it is open or could not
// be removed.
bool remove_store(const StoreId& id);

// Runs `fn` for every context made so far, and for each one made later as
// it is made: what every context needs (schemes, trust, downloads) is set
// up once, wherever a web view lands. Main thread.
void each_context(std::function<void(WebKitWebContext*)> fn);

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
