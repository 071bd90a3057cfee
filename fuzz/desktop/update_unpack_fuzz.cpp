// The app update's unpacking rules: the input is a tar stream, gzip-compressed
// here (as a release is) so mutations reach its names, kinds, modes and long
// names. Whatever it holds, the install either refuses it and leaves the old
// installation whole with nothing beside it, or puts in only plain files and
// folders, all inside the installation, files 0644 or 0755 and folders 0755,
// touching nothing outside; putting back then restores the old one whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "gzip.h"
#include "update/install.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every entry below `folder` with its kind, mode and size; links not followed.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) std::abort();
    out[fs::relative(it->path(), folder).string()] =
        std::to_string(st.st_mode) + ":" + std::to_string(S_ISREG(st.st_mode) ? st.st_size : 0);
  }
  return out;
}

// The old installation, with a file beside the parent folder that nothing
// may reach.
struct Place {
  fs::path root, parent, installed, outside;
  Place() {
    std::string tmpl = (fs::temp_directory_path() / "update-unpack-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    parent = root / "lib";
    installed = parent / "ombrel";
    outside = root / "outside";
    reset();
  }
  void reset() {
    std::error_code ec;
    fs::remove_all(parent, ec);
    fs::create_directories(installed / "share");
    write(installed / "ombrel-desktop", "old program");
    write(installed / "share" / "old.txt", "old");
    write(installed / update::kMarker, "");
    write(outside, "outside");
  }
};

void check_new(const fs::path& installed) {
  for (auto it = fs::recursive_directory_iterator(installed); it != fs::end(it); ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) std::abort();
    const mode_t mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      if (mode != 0755) std::abort();
    } else if (S_ISREG(st.st_mode)) {
      if (mode != 0644 && mode != 0755) std::abort();
    } else {
      std::abort();  // a link or a special file
    }
  }
  struct stat top {};
  if (::lstat(installed.c_str(), &top) != 0 || (top.st_mode & 07777) != 0755) std::abort();
  if (!fs::is_regular_file(fs::symlink_status(installed / update::kProgram))) std::abort();
  if (!fs::is_regular_file(fs::symlink_status(installed / update::kMarker))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Place place;
  place.reset();
  const auto old = tree(place.installed);
  const auto root_before = tree(place.root);
  // Small limits, so a few bytes cannot make each run write gigabytes.
  const update::Limits limits{.archive = 1 << 20, .unpacked = 1 << 20, .entries = 256};
  const std::string archive = support::gzip({reinterpret_cast<const char*>(data), size});

  auto ok = update::swap_in(place.installed, archive, limits);
  const auto beside = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(place.parent)) n += e.path() != place.installed;
    return n;
  };
  // Nothing lands beside the parent folder, and the file there is as it was.
  if (tree(place.root).size() != tree(place.parent).size() + 2 || read(place.outside) != "outside")
    std::abort();
  if (!ok) {
    if (tree(place.installed) != old || beside() != 0 || tree(place.root) != root_before)
      std::abort();
    return 0;
  }
  check_new(place.installed);
  if (beside() != 1) std::abort();  // the old one, kept until put back or settled
  if (!update::put_back_last()) std::abort();
  if (tree(place.installed) != old || beside() != 0) std::abort();
  return 0;
}
