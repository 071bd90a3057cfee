#pragma once
// A mouse report from the terminal page: {"kind", "button", "held", "col",
// "row", "shift", "alt", "ctrl"}; "kind", "col" and "row" are required,
// other keys are ignored.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace card_term {

struct MouseIn {
  std::string kind;  // "move", "press", "release", "wheelup" or "wheeldown"
  std::uint8_t button = 0;
  std::optional<std::uint8_t> held;
  std::uint16_t col = 0, row = 0;
  bool shift = false, alt = false, ctrl = false;
};

// Throws the JSON library's errors, which the argument reader passes on.
void from_json(const nlohmann::json& j, MouseIn& m);

}  // namespace card_term
