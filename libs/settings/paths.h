#pragma once
// Where the settings file lives.
#include <filesystem>

namespace vsl_settings {

// `<VSL_CONFIG_DIR>/config.json` when the variable is set and not empty, else
// `config.json` in the standard settings folder.
std::filesystem::path path();

// The older settings folder `<VSL_CONFIG_DIR>/go-velsar` when VSL_CONFIG_DIR is
// set and not empty, else the standard settings folder: `<LOCALAPPDATA>/velsar`
// when that is set and not empty, `<HOME>/Library/Application Support/velsar`
// when HOME is set (even empty), else `<temporary folder>/velsar`.
std::filesystem::path dir_named();

}  // namespace vsl_settings
