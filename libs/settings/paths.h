#pragma once
// Where the settings file lives.
#include <filesystem>
#include <optional>

namespace vsl_settings {

// The companion's own folder, which holds its control file and the terminal
// settings alike: `<LOCALAPPDATA>/velsar` when that is set and not empty,
// else `<XDG_CONFIG_HOME>/velsar`, else `<HOME>/.config/velsar`; none when
// neither variable is set and not empty.
std::optional<std::filesystem::path> standard_folder();

// `<VSL_CONFIG_DIR>/config.json` when the variable is set and not empty, else
// `config.json` in the standard folder, or in `<temporary folder>/velsar`
// when there is none.
std::filesystem::path path();

// The folder of settings written by older builds, read only to seed a
// missing settings file: `<VSL_CONFIG_DIR>/go-velsar` when VSL_CONFIG_DIR is
// set and not empty, else `<HOME>/Library/Application Support/velsar` when
// HOME is set and not empty, else the settings file's own folder.
std::filesystem::path dir_named();

}  // namespace vsl_settings
