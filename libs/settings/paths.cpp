/*
 * Works out the settings locations from environment variables, read again on each call. path and
 * dir_named both let VSL_CONFIG_DIR win, then part ways: path goes on to standard_folder,
 * dir_named to a macOS folder under HOME. Both end at settings_dir, whose last resort is a
 * temporary folder.
 */
#include "settings/paths.h"

#include <cstdlib>
#include <system_error>

namespace vsl_settings {
namespace {

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset; joined as it is, it would give the relative folder
  // "velsar".
  return v && *v ? v : nullptr;
}

std::filesystem::path settings_dir() {
  if (auto standard = standard_folder()) return *standard;
  // With an error code the lookup reports failure without throwing, and /tmp is used instead.
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path("/tmp") : tmp) / "velsar";
}

}  // namespace

std::optional<std::filesystem::path> standard_folder() {
  if (const char* local = env_nonempty("LOCALAPPDATA")) return std::filesystem::path(local) / "velsar";
  if (const char* xdg = env_nonempty("XDG_CONFIG_HOME")) return std::filesystem::path(xdg) / "velsar";
  if (const char* home = env_nonempty("HOME")) return std::filesystem::path(home) / ".config" / "velsar";
  return std::nullopt;
}

std::filesystem::path path() {
  if (const char* dir = env_nonempty("VSL_CONFIG_DIR"))
    return std::filesystem::path(dir) / "config.json";
  return settings_dir() / "config.json";
}

std::filesystem::path dir_named() {
  if (const char* dir = env_nonempty("VSL_CONFIG_DIR"))
    return std::filesystem::path(dir) / "go-velsar";
  // Builds before the move kept their settings in the macOS folder.
  if (const char* home = env_nonempty("HOME"))
    return std::filesystem::path(home) / "Library" / "Application Support" / "velsar";
  return settings_dir();
}

}  // namespace vsl_settings
