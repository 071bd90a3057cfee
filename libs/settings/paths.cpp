#include "settings/paths.h"

#include <cstdlib>
#include <system_error>

namespace vsl_settings {
namespace {

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::filesystem::path standard_dir() {
  if (const char* local = env_nonempty("LOCALAPPDATA"))
    return std::filesystem::path(local) / "velsar";
  if (const char* home = std::getenv("HOME"))
    return std::filesystem::path(home) / "Library" / "Application Support" / "velsar";
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  return (ec ? std::filesystem::path("/tmp") : tmp) / "velsar";
}

}  // namespace

std::filesystem::path path() {
  if (const char* dir = env_nonempty("VSL_CONFIG_DIR"))
    return std::filesystem::path(dir) / "config.json";
  return standard_dir() / "config.json";
}

std::filesystem::path dir_named() {
  if (const char* dir = env_nonempty("VSL_CONFIG_DIR"))
    return std::filesystem::path(dir) / "go-velsar";
  return standard_dir();
}

}  // namespace vsl_settings
