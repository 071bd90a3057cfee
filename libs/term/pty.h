#pragma once
// Starting a program on a fresh pseudo-terminal.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vsl_term::pty {

struct Child {
  pid_t pid = -1;
  int master = -1;  // the controlling side; close-on-exec
};

// Runs `argv` (program first, looked up in the PATH of `env`) as the leader of
// a new session whose controlling terminal is a pseudo-terminal of the given
// size. `env` is the program's whole environment.
base::Result<Child> spawn(const std::vector<std::string>& argv,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const std::optional<std::string>& cwd, std::uint16_t cols,
                          std::uint16_t rows);

// Kills a program that is not wanted after all, waits for it and closes
// the terminal.
void stop(Child& child);

// Sets the terminal's size in cells (pixel sizes 0).
bool set_size(int master, std::uint16_t cols, std::uint16_t rows);

}  // namespace vsl_term::pty
