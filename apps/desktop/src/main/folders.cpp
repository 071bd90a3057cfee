/*
 * Resolves the data folder and the log file from a snapshot of the environment, in order of
 * precedence and by joining paths alone: nothing here checks that a folder exists. Taking the
 * snapshot is kept apart from judging it, so the choice depends on its arguments only.
 */
#include "main/folders.h"

#include <cstdlib>

#include "identity/identity.h"

namespace desktop_main {

namespace {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// An XDG base folder: the variable when it holds an absolute path (the
// standard says relative ones are to be ignored), else `fallback` under the
// person's home.
std::optional<std::filesystem::path> xdg(const std::optional<std::string>& value,
                                         const std::optional<std::filesystem::path>& home,
                                         const char* fallback) {
  // A relative value is passed over like an unset one: with `data` as the value and /home/a as the
  // home, the data base becomes /home/a/.local/share.
  if (value && !value->empty() && (*value)[0] == '/') return std::filesystem::path(*value);
  if (home && !home->empty()) return *home / fallback;
  return std::nullopt;
}

}  // namespace

FolderEnv FolderEnv::current() {
  return FolderEnv{env_var("OMBREL_APP_DATA"), env_var("XDG_DATA_HOME"), env_var("XDG_STATE_HOME"),
                   identity::person_home()};
}

Folders choose_folders(const FolderEnv& env, const std::string& identifier,
                       const std::filesystem::path& ombrel_home) {
  if (env.app_data) {
    std::filesystem::path data = *env.app_data;
    return {data, data / "ombrel-app.log"};
  }
  // Data and log fall back separately: with no home and only XDG_STATE_HOME=/s, the data goes to
  // `ombrel_home`/app but the log to /s/`identifier`/ombrel-app.log.
  auto data_base = xdg(env.data_home, env.person_home, ".local/share");
  std::filesystem::path data = data_base ? *data_base / identifier : ombrel_home / "app";
  auto state_base = xdg(env.state_home, env.person_home, ".local/state");
  std::filesystem::path log =
      state_base ? *state_base / identifier / "ombrel-app.log" : data / "ombrel-app.log";
  return {data, log};
}

}  // namespace desktop_main
