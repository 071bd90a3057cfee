#pragma once
// Running a program only for its exit status.
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace base {

// Starting a process and writing a program file take turns, process-wide. A
// child holds every descriptor the app has open from its fork until its exec
// (close-on-exec ones too), and a program cannot run while any process holds
// it open for writing ("text file busy"). So a write of a program file holds
// `writing_program` from opening the file to closing it, and every start of
// a process holds `starting_process` from before its fork until the child
// has run its program (posix_spawn returns only then). Neither may be taken
// again by a thread that holds either.
std::shared_lock<std::shared_mutex> starting_process();
std::unique_lock<std::shared_mutex> writing_program();

// Runs `argv` (the program found through the search path) with its standard
// streams on /dev/null and waits for it: its exit status, or none when it
// could not start or ended by a signal.
std::optional<int> exit_status(const std::vector<std::string>& argv);

}  // namespace base
