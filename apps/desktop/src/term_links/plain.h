#pragma once
// Links of the app's own schemes ("ombrel://", "ombrel-dev://", any letter
// case) found in plain screen text under a pointer cell, by the terminal
// library's own rules for them, and the JSON a terminal page receives for a
// link.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "term/engine.h"

namespace term_links {

// The app link covering cell (`col`, `row`) of `screen` (lines joined by line
// feeds): {"url", "row", "x0", "x1"} in cells, or null.
nlohmann::json plain_app_link(std::string_view screen, std::uint16_t row, std::uint16_t col);

// {"url", "row", "x0", "x1"} of `link`, or null for none.
nlohmann::json link_json(const std::optional<vsl_term::engine::Link>& link);

}  // namespace term_links
