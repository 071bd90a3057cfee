#include "update/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/file.h"
#include "follow/tar.h"
#include "follow/unpack.h"

namespace update {
namespace fs = std::filesystem;

namespace {

fs::path normal(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  return p.filename().empty() ? p.parent_path() : p;
}

bool marked(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(folder / kMarker, ec));
}

// The sizes the archive declares, read before anything is written; reading
// stops at the first limit passed.
base::Status within(std::string_view archive, const Limits& limits) {
  if (archive.size() > limits.archive)
    return base::fail("the update is {} bytes, more than the {} an update may be.",
                      archive.size(), limits.archive);
  follow::tar::Reader reader(archive);
  std::uint64_t bytes = 0, entries = 0;
  for (;;) {
    auto next = reader.next();
    if (!next) return base::fail("the archive does not read: {}", next.error());
    if (!*next) return {};
    bytes += (*next)->size;
    if (++entries > limits.entries)
      return base::fail("the update holds more than {} files and folders.", limits.entries);
    if (bytes > limits.unpacked)
      return base::fail("the update unpacks to more than the {} bytes an update may take.",
                        limits.unpacked);
  }
}

// The folder of the last swap whose kept installation still waits.
struct LastSwap {
  std::mutex lock;
  std::optional<fs::path> folder;
};
LastSwap& last_swap() {
  static LastSwap last;
  return last;
}
void remember(std::optional<fs::path> folder) {
  std::lock_guard lock(last_swap().lock);
  last_swap().folder = std::move(folder);
}
std::optional<fs::path> take_last() {
  std::lock_guard lock(last_swap().lock);
  auto folder = std::move(last_swap().folder);
  last_swap().folder.reset();
  return folder;
}

int exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

}  // namespace

fs::path install_folder() {
  if (const char* set = std::getenv("OMBREL_INSTALL_DIR"); set && *set) return set;
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

fs::path kept_folder(const fs::path& installed) {
  fs::path target = normal(installed);
  return target.parent_path() / fmt::format(".{}.old", target.filename().string());
}

base::Status swap_in(const fs::path& installed, std::string_view archive, const Limits& limits) {
  const fs::path target = normal(installed);
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(target, ec));
  if (present && !marked(target))
    return base::fail("{} is not an installation of this app (it has no {}), so the update was not "
                      "put there.",
                      target.string(), kMarker);
  if (auto ok = within(archive, limits); !ok) return ok;
  fs::path fresh = target.parent_path() /
                   fmt::format(".{}.new-{}", target.filename().string(), ::getpid());
  const fs::path kept = kept_folder(target);
  follow::remove_tree(fresh);
  // One left by an update that never settled.
  follow::remove_tree(kept);
  fs::create_directory(fresh, ec);
  if (ec) return base::fail("could not make {}: {}", fresh.string(), ec.message());
  auto undo = [&](std::string why) {
    follow::remove_tree(fresh);
    return base::fail(std::move(why));
  };
  // An app release is held to its own limit, not to a helper's.
  const follow::ExtractRules rules{
      limits.unpacked,
      fmt::format("the update unpacks to more than the {} bytes an update may take.",
                  limits.unpacked),
      "the update holds a link or a special file, which an app release never has."};
  if (auto ok = follow::extract(archive, fresh, rules); !ok) return undo(ok.error());
  if (!fs::is_regular_file(fs::symlink_status(fresh / kProgram, ec)))
    return undo(fmt::format("the update holds no {} program.", kProgram));
  if (auto ok = base::write_whole(fresh / kMarker, "", 0644); !ok) return undo(ok.error());
  if (!present) {
    if (::rename(fresh.c_str(), target.c_str()) != 0)
      return undo(fmt::format("could not put the update in {}: {}", target.string(),
                              std::strerror(errno)));
    return {};
  }
  // One atomic exchange: the old installation ends up in the new folder's
  // place, and is kept until the new program runs.
  if (exchange(fresh, target) != 0)
    return undo(fmt::format("could not put the update in {}: {}", target.string(),
                            std::strerror(errno)));
  if (::rename(fresh.c_str(), kept.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    if (exchange(fresh, target) == 0) return undo("could not keep the old installation: " + why);
    return base::fail("could not keep the old installation in {}: {}", kept.string(), why);
  }
  remember(target);
  return {};
}

base::Status put_back(const fs::path& installed) {
  const fs::path target = normal(installed);
  const fs::path kept = kept_folder(target);
  if (!marked(kept)) return base::fail("there is no earlier installation beside {}.", target.string());
  if (exchange(kept, target) != 0)
    return base::fail("could not put the earlier installation back in {}: {}", target.string(),
                      std::strerror(errno));
  follow::remove_tree(kept);
  return {};
}

void settle(const fs::path& installed) { follow::remove_tree(kept_folder(installed)); }

base::Status put_back_last() {
  if (auto folder = take_last()) return put_back(*folder);
  return {};
}

void settle_last() {
  if (auto folder = take_last()) settle(*folder);
}

}  // namespace update
