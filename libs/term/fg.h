#pragma once
// The foreground probe of a pane: which program holds the pane's terminal
// when it is not the shell itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vsl_term::fg {

struct Probe {
  std::int32_t pid = 0;  // the pane's program (the shell); 0 when unknown
  std::int32_t fd = -1;  // the controlling side of the pane's terminal; -1 when none

  // The foreground process group of the terminal, when it is not the shell's.
  std::optional<std::int32_t> foreground() const;
  // That process's name: its first argument, else its command name, without
  // folders, surrounding white space, a login shell's "-" or ".exe".
  std::optional<std::string> program_name() const;
};

// The name shown for a program given as `candidate` (a first argument or a
// command name).
std::optional<std::string> clean_name(std::string_view candidate);

}  // namespace vsl_term::fg
