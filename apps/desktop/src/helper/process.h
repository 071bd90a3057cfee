#pragma once
// The helper's process: started with three pipes, written to without the
// app ever taking a SIGPIPE, and waited for without losing its id early.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "helper/inner.h"

namespace helper::process {

struct Started {
  Process process;
  int in = -1;   // the helper's standard input, our end (non-blocking)
  int out = -1;  // its standard output, our end
  int err = -1;  // its standard error, our end
};

// Starts `program` with `args` in `cwd` with exactly the environment `env`
// ("NAME=value" entries); the system's words when it cannot.
base::Result<Started> start(const std::filesystem::path& program,
                            const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            const std::vector<std::string>& env);

// The app's own environment with `name` set to `value`, or removed when none.
void set(std::vector<std::string>& env, std::string_view name,
         const std::optional<std::string>& value);
std::vector<std::string> own_environment();

// Writes all of `bytes` to the non-blocking `fd`, waiting at most `limit`
// for room; false when the reader is gone, the wait ran out or a write failed.
bool write_whole(int fd, std::string_view bytes, std::chrono::milliseconds limit);

// Whether the process has ended (or cannot be asked); it is not reaped.
bool ended(const Process& p);
// Reaps the process: its exit status in words ("exit status: 0",
// "signal: 9 (SIGKILL)") or the wait's error.
std::string reap(Process& p);

}  // namespace helper::process
