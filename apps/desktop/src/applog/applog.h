#pragma once
// The app log `ombrel-app.log`: time-stamped lines appended from any thread.
// Writing never fails its caller; a line that cannot be written is lost.
//
// Tier: foundation — uses only other foundation modules.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace applog {

// Appends "{stamp} {text}\n" to `log_file`, first moving a file larger than
// 1 MiB to `ombrel-app.log.1`. Callers pass outside text through `outside`
// first; any control character left in the text is escaped all the same
// (backslashes are kept), so no text can make a line of its own.
void write(const std::filesystem::path& log_file, std::string_view text,
           const base::Clock& clock = base::SystemClock::instance());

// "YYYY-MM-DDTHH:MM:SSZ" for whole seconds since the Unix epoch (UTC).
std::string stamp(std::uint64_t seconds);

// Outside text (a helper's output, a page's words) made safe for one log line:
// control characters are escaped, so it cannot begin a line of its own.
std::string outside(std::string_view text);

// The older generation beside a log file: its extension becomes "log.1".
std::filesystem::path older_generation(const std::filesystem::path& log_file);

// A shared callable that writes a text to the log file the getter names at
// the time of the call; the text is treated as outside text.
using Sink = std::function<void(std::string_view)>;
Sink sink(std::function<std::filesystem::path()> log_file);

// Copies a helper's standard error into the log, one "helper stderr: {}" line
// per line read, until end of file; owns and closes `fd`. A line longer than
// `kHelperLineBytes` (without its line end) is logged cut to that many bytes,
// at a character boundary, with `kCutMark` after it, as soon as its next byte
// arrives; the rest of it is read and dropped up to its newline.
void copy_helper_stderr(std::filesystem::path log_file, int fd);
inline constexpr std::size_t kHelperLineBytes = 64 * 1024;
inline constexpr const char* kCutMark =
    " [cut: the line goes on past 64 KiB; the rest is left out]";

// The size above which the log is moved aside.
inline constexpr std::uintmax_t kRotateAbove = 1'048'576;

}  // namespace applog
