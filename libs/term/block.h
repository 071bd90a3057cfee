#pragma once
// Command blocks: the lines the keeper host draws into the terminal when the
// input bar sends a command line (an optional spacer, a rule across the
// screen, then the folder, the prompt mark and the command), and what a
// submitted line shows and sends.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/engine.h"
#include "term/keeper_palette.h"

namespace vsl_term::block {

struct Expanded {
  std::string shown;  // goes into the block
  std::string sent;   // goes to the shell
  bool operator==(const Expanded&) const = default;
};

// A bare folder change ("cd", "sl", "chdir", "Set-Location", in any case and
// with white space around) means the home folder, written the way the
// program (the pane's first argument) understands it; any other line is shown
// and sent unchanged.
Expanded expand(std::string_view line, std::string_view program);

// `path` with the home folder written "~"; unchanged when it is not inside
// `home` or `home` is empty.
std::string display_path(std::string_view path, std::string_view home);

// The block's lines for `shown` at least 12 columns wide: the spacer (when
// asked), the rule, then one line per line of `shown`, the first after the
// (shortened) folder and "❯ ", the others indented under it. Widths count
// Unicode characters.
std::vector<engine::BlockLine> block_lines(std::string_view shown, std::string_view cwd,
                                           std::string_view home, std::uint16_t columns,
                                           bool spacer, palette::keeper::Rgb accent);

// `text` without Unicode white space at both ends; invalid UTF-8 counts as
// text.
std::string_view trim_space(std::string_view text);

// Whether line `n` (from 0) of `text` holds nothing but white space; a line
// past the end counts as blank.
bool line_is_blank(std::string_view text, std::size_t n);

}  // namespace vsl_term::block
