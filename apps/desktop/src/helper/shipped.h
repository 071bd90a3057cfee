#pragma once
// The helper the app bundle carries beside the app's own program: the helper
// program `ombrel`, the toast program `tostary`, the keychain gatekeeper
// `ombrel-key` and the `helper` folder with the helper's other files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace helper {

struct Shipped {
  std::filesystem::path program;               // the helper program
  std::optional<std::filesystem::path> toast;  // the toast program, when shipped
  std::filesystem::path helper;                // the helper folder (need not exist)
  std::string version;                         // the app's version
  std::optional<std::string> build;            // the helper's build stamp, from helper.json
  std::string app_build;                       // the app's own build stamp

  // What the bundle of the running app carries: its program's folder holds
  // the programs, `resources` (when given and it holds one) the helper folder.
  static base::Result<Shipped> find(const std::optional<std::filesystem::path>& resources,
                                    std::string_view version);
  // The same for a bundle whose programs lie in `folder`.
  static base::Result<Shipped> find_in(const std::filesystem::path& folder,
                                       const std::optional<std::filesystem::path>& resources,
                                       std::string_view version);

  // The name of this helper's copy under `bin`: the version, and "-" with
  // the helper build's commit when its stamp names one.
  std::string folder_name() const;
  // The byte sizes of the helper and the toast program (0 when absent or unreadable).
  std::pair<std::uint64_t, std::uint64_t> size_pair() const;

  friend bool operator==(const Shipped&, const Shipped&) = default;
};

// The folder of the running program, or the system's words why it has none.
base::Result<std::filesystem::path> own_folder();

// The keychain gatekeeper beside the app's program, when it is a file.
std::optional<std::filesystem::path> gatekeeper();
// The same for programs that lie in `folder`.
std::optional<std::filesystem::path> gatekeeper_in(const std::filesystem::path& folder);

// A program's file name on this system: its base name unchanged.
std::string exe_name(std::string_view base);

}  // namespace helper
