#pragma once
// The choices a settings page offers.
#include <nlohmann/json.hpp>

namespace vsl_settings {

// The settings path, the themes, modes, cursors, fonts, notice positions and
// text sizes with their labels, and the font size bounds.
nlohmann::json meta();

}  // namespace vsl_settings
