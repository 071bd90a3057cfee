#pragma once
// The main dispatch queue: work handed over from any thread runs on the main
// thread during a turn of the main run loop, first in, first out.
#include <functional>

namespace appkit::main_queue {

// Queues `work` and returns at once, also on the main thread.
void async(std::function<void()> work);

// Runs `work` on the main thread and returns when it has run: at once when
// called there, otherwise by queueing it and waiting.
void sync(std::function<void()> work);

// Items waiting (for tests).
std::size_t pending();

}  // namespace appkit::main_queue
