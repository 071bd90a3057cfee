#pragma once
// Installing a signed app update on Linux: the archive's signature is
// checked before anything is unpacked, the archive is unpacked into a new
// folder beside the installation, and the two folders are swapped in one
// atomic rename, so the installation is either wholly old or wholly new.
#include <filesystem>
#include <functional>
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

// Checks `archive` (a gzip tar) against `signature` and `key` for `wanted`,
// then replaces the folder `installed` with its content. An existing folder
// is replaced only when it holds the marker.
base::Status install_into(const std::filesystem::path& installed, std::string_view archive,
                          std::string_view signature, std::string_view key,
                          std::string_view wanted);

// The one-shot job a fetch leaves pending: it owns the bytes, checks them
// again with the build's update key and installs them into install_folder().
std::function<base::Status()> install_job(std::string archive, std::string signature,
                                          std::string wanted);

}  // namespace update
