#pragma once
// Where a download is saved: the download folder joined with the last part of
// the suggested name, numbered "name (1).ext", "name (2).ext" … past existing files.
#include <filesystem>
#include <string_view>

namespace vorl {

// The person's download folder: the XDG download folder, else the current
// folder, else an empty relative path.
std::filesystem::path download_folder();

// The first free destination for `suggested` inside `folder`.
std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested);

}  // namespace vorl
