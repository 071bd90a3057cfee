#pragma once
// The program's entry: the command line, help and version, then a run mode.
#include <functional>

namespace tostary {

// Everything `main` does, with `install` choosing the card back end on the
// main thread before the run mode starts.
int entry(int argc, char** argv, std::function<void()> install);

}  // namespace tostary
