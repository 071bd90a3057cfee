#pragma once
// Where the app keeps its data and its log: `OMBREL_APP_DATA` when set
// (both lie in it), else the person's XDG data and state folders for the
// app's identifier, else the `app` folder in the Ombrel home.
#include <filesystem>
#include <optional>
#include <string>

namespace desktop_main {

// The environment the choice reads, passed in so tests can set it.
struct FolderEnv {
  std::optional<std::string> app_data;    // OMBREL_APP_DATA
  std::optional<std::string> data_home;   // XDG_DATA_HOME
  std::optional<std::string> state_home;  // XDG_STATE_HOME
  std::optional<std::filesystem::path> person_home;
  static FolderEnv current();
};

struct Folders {
  std::filesystem::path data_dir;
  std::filesystem::path log_file;
};

// Neither folder is created here: the log's first write and the preferences'
// first save make theirs.
Folders choose_folders(const FolderEnv& env, const std::string& identifier,
                       const std::filesystem::path& ombrel_home);

}  // namespace desktop_main
