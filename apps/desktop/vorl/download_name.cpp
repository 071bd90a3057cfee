/*
 * Picks the folder for a download and a file name in it that is not yet taken.
 */
#include "vorl/download_name.h"

#include <system_error>

#include <fmt/format.h>
#include <glib.h>

namespace vorl {

std::filesystem::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir)
    return dir;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : cwd;
}

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested) {
  // Only the last path component survives, so "a/b.txt" gives "b.txt" and a suggested directory
  // cannot redirect the download.
  std::string name = std::filesystem::path(suggested).filename().string();
  // A name with nothing usable left (empty, "." or "..") is saved as "download".
  if (name.empty() || name == "." || name == "..") name = "download";
  // Splitting at the first dot keeps compound endings whole: a second "a.tar.gz" becomes "a
  // (1).tar.gz".
  auto dot = name.find('.');
  std::string stem = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  std::filesystem::path dest = folder / name;
  std::error_code ec;
  // Links are not followed, so even a link whose target is gone counts as taken.
  for (unsigned n = 1; std::filesystem::exists(std::filesystem::symlink_status(dest, ec)); ++n)
    dest = folder / fmt::format("{} ({}){}", stem, n, ext);
  return dest;
}

}  // namespace vorl
