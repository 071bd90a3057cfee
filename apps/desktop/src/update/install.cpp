#include "update/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "follow/unpack.h"

namespace update {
namespace fs = std::filesystem;

fs::path install_folder() {
  if (const char* set = std::getenv("OMBREL_INSTALL_DIR"); set && *set) return set;
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

base::Status swap_in(const fs::path& installed, std::string_view archive) {
  fs::path target = installed.lexically_normal();
  if (target.filename().empty()) target = target.parent_path();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec)) &&
      !fs::is_regular_file(fs::symlink_status(target / kMarker, ec)))
    return base::fail("{} is not an installation of this app (it has no {}), so the update was not "
                      "put there.",
                      target.string(), kMarker);
  fs::path fresh = target.parent_path() /
                   fmt::format(".{}.new-{}", target.filename().string(), ::getpid());
  follow::remove_tree(fresh);
  fs::create_directory(fresh, ec);
  if (ec) return base::fail("could not make {}: {}", fresh.string(), ec.message());
  auto undo = [&](std::string why) {
    follow::remove_tree(fresh);
    return base::fail(std::move(why));
  };
  if (auto ok = follow::extract(archive, fresh); !ok) return undo(ok.error());
  if (!fs::is_regular_file(fs::symlink_status(fresh / kProgram, ec)))
    return undo(fmt::format("the update holds no {} program.", kProgram));
  if (auto ok = base::write_whole(fresh / kMarker, "", 0644); !ok) return undo(ok.error());
  // One atomic exchange: the old installation ends up in the new folder's
  // place and is removed after.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != ENOENT || ::rename(fresh.c_str(), target.c_str()) != 0)
      return undo(fmt::format("could not put the update in {}: {}", target.string(),
                              std::strerror(errno)));
  }
  follow::remove_tree(fresh);
  return {};
}

}  // namespace update
