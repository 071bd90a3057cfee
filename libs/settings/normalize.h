#pragma once
// Bringing every known key of the settings object to a valid value.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vsl_settings {

inline constexpr const char* kDefaultFont = "GohuFont uni14 Nerd Font Mono";
inline constexpr int kFontMin = 10;
inline constexpr int kFontMax = 36;
inline constexpr int kFontDefault = 14;

// The known keys filled with valid values; other keys are kept as they are,
// the retired keys "theme" and "shell_ansi_map" are removed. A value that is
// not an object counts as an empty object.
nlohmann::json normalize(const nlohmann::json& value);

// [{"name":"Default"}, {"name":"Zsh","shell":"/bin/zsh"}, {"name":"Bash","shell":"/bin/bash"}]
nlohmann::json default_profiles();

// 1 block, 2 underline, 3 bar, from the settings' "cursor" compared exactly;
// anything else gives 1.
std::uint8_t cursor_code(const nlohmann::json& settings);

}  // namespace vsl_settings
