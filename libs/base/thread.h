#pragma once
// Named threads. Linux keeps only 15 bytes of a thread's name, so the OS sees a
// shortened name while the full one stays in our registry for logs and tests.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace base {

// Names the calling thread: the OS name is cut to 15 bytes at a UTF-8 boundary,
// the registry keeps `name` whole until the thread ends.
void name_this_thread(std::string_view name);

// The full name of the calling thread, or "" when it was never named.
std::string this_thread_name();

// Full names of the named threads that are alive now (for tests and diagnostics).
std::vector<std::string> live_thread_names();

// Starts `body` on a new thread named `name`.
std::thread spawn_named(std::string name, std::function<void()> body);

// The name the OS is given for `name` (at most 15 bytes).
std::string os_thread_name(std::string_view name);

}  // namespace base
