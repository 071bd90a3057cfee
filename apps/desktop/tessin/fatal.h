#pragma once
// Broken invariants of the window shell (the loop made or run off the main
// thread, a re-entrant dispatch, a bad scale factor) end the process with the
// program's internal-error handling: the message on standard error, then abort.
#include <string_view>

namespace tessin {

[[noreturn]] void fatal(std::string_view message);

}  // namespace tessin
