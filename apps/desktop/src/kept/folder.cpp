/*
 * Works out the keeper folder and the socket paths in it, looking at the environment on each call
 * so that a changed variable takes effect at once.
 */
#include "kept/folder.h"

#include <cstdlib>

#include "keeper/dir.h"

namespace kept {

std::optional<std::string> own_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::filesystem::path keeper_folder(const app::App& app) {
  if (auto set = own_env("OMBREL_KEEPER_DIR"); set && !set->empty()) return *set;
  return app.data_dir() / "keeper";
}

std::filesystem::path socket_of(const app::App& app, std::uint32_t id) {
  return vsl_keeper::dir::sock_path(keeper_folder(app), id);
}

}  // namespace kept
