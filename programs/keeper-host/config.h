#pragma once
// The host's command line and the session configuration it reads on
// standard input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "term/keeper_palette.h"
#include "term/pane.h"

namespace vsl_keeper_host::config {

// The largest terminal the host runs. A frame spends at most about 280 bytes
// on one cell (a one-cell run and a 64-code-point cluster), so 1000 x 500
// cells stay near 140 MB, well inside the wire's 256 MiB message limit, and
// the screen's memory stays bounded whatever a client asks for.
inline constexpr std::uint16_t kMaxCols = 1000;
inline constexpr std::uint16_t kMaxRows = 500;

std::uint16_t bound_cols(std::uint16_t cols);
std::uint16_t bound_rows(std::uint16_t rows);

inline constexpr std::string_view kVersion = "0.1.1";

struct Config {
  vsl_term::pane::PaneConfig pane;  // always the keeper build
  // Made the active palette before the pane starts.
  std::optional<vsl_term::palette::keeper::Palette> palette;
  std::string version{kVersion};
};

// A session number: decimal digits with an optional leading "+", at most
// 4294967295.
std::optional<std::uint32_t> parse_id(std::string_view text);

// Every key takes its default when missing or of the wrong type; text that is
// not a JSON object counts as an empty object.
Config parse(std::string_view text);

}  // namespace vsl_keeper_host::config
