#pragma once
// Working folders: a process's own, read from the system, and the one an
// OSC 7 file URL names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vsl_term::cwd {

// The working folder of process `pid`; nothing when the process is gone, is
// not ours to look at, or its folder is not valid UTF-8.
std::optional<std::string> process_cwd(std::uint32_t pid);

// The path of an OSC 7 payload after "7;": "file://", any host, then a path
// that is percent-decoded and must be valid UTF-8.
std::optional<std::string> osc7_path(std::string_view text);

}  // namespace vsl_term::cwd
