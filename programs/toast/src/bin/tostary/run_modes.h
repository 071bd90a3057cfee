#pragma once
// The two run modes, each on the input thread.
#include "bin/tostary/args.h"

namespace tostary {

// Serve mode: command lines on standard input, event lines on standard
// output; ends the process with 0 when the input ends or on quit, with 1
// when its output can no longer be written.
[[noreturn]] void serve();

// One-card mode: shows the card; the process ends from the output thread once
// the card's final event is written.
[[noreturn]] void once(Once request);

}  // namespace tostary
