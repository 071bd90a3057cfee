#pragma once
// Installing an app update on Linux, once the updater has checked its
// signature: the archive is unpacked into a new folder beside the
// installation, and the two folders are swapped in one atomic rename, so the
// installation is either wholly old or wholly new.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace update {

// The program an update must hold.
inline constexpr std::string_view kProgram = "ombrel-desktop";
// The file that marks a folder as an installation the app may replace, so a
// program run from a shared folder (/usr/bin, a build tree) never swaps it.
// Every install writes it into the new folder.
inline constexpr std::string_view kMarker = ".ombrel-installation";

// Where updates go: $OMBREL_INSTALL_DIR when set, else the folder of the
// running program.
std::filesystem::path install_folder();

// Replaces the folder `installed` with the content of `archive` (a gzip
// tar). An existing folder is replaced only when it holds the marker.
base::Status swap_in(const std::filesystem::path& installed, std::string_view archive);

}  // namespace update
