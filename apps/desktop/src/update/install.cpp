#include "update/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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

// The exclusive lock on the installation's parent folder, held by the
// process that installs from its unpacking until its new program settles or
// is put back; the system lets it go when the process ends, however it ends.
class InstallLock {
 public:
  // Waits at most `wait` for another install to let go.
  static std::optional<InstallLock> take(const fs::path& parent, std::chrono::milliseconds wait) {
    const int fd =
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= end) {
        ::close(fd);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return InstallLock(fd);
  }
  InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstallLock& operator=(InstallLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~InstallLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit InstallLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The folder of the last swap whose kept installation still waits, with the
// lock that says so.
struct LastSwap {
  std::mutex lock;
  std::optional<fs::path> folder;
  std::optional<InstallLock> held;
};
LastSwap& last_swap() {
  static LastSwap last;
  return last;
}
void remember(fs::path folder, InstallLock held) {
  std::lock_guard lock(last_swap().lock);
  last_swap().folder = std::move(folder);
  last_swap().held = std::move(held);
}
// The folder, and its lock, which the caller lets go when it is done.
std::pair<std::optional<fs::path>, std::optional<InstallLock>> take_last() {
  std::lock_guard lock(last_swap().lock);
  auto folder = std::exchange(last_swap().folder, std::nullopt);
  auto held = std::exchange(last_swap().held, std::nullopt);
  return {std::move(folder), std::move(held)};
}

// The names an install makes beside `target`: its fresh folders (one per
// process) and the kept one.
std::string fresh_prefix(const fs::path& target) {
  return fmt::format(".{}.new-", target.filename().string());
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

base::Status swap_in(const fs::path& installed, std::string_view archive, const Limits& limits,
                     const std::function<void(Step)>& at_step) {
  const auto step = [&](Step s) {
    if (at_step) at_step(s);
  };
  const fs::path target = normal(installed);
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(target, ec));
  if (present && !marked(target))
    return base::fail("{} is not an installation of this app (it has no {}), so the update was not "
                      "put there.",
                      target.string(), kMarker);
  if (auto ok = within(archive, limits); !ok) return ok;
  // An earlier swap of this process that never settled lets go first.
  (void)take_last();
  auto held = InstallLock::take(target.parent_path(), std::chrono::seconds(5));
  if (!held)
    return base::fail("another install into {} is under way, so this one did not start.",
                      target.parent_path().string());
  step(Step::Locked);
  fs::path fresh = target.parent_path() / fmt::format("{}{}", fresh_prefix(target), ::getpid());
  const fs::path kept = kept_folder(target);
  follow::remove_tree(fresh);
  // One left by an update that never settled.
  follow::remove_tree(kept);
  // The person's alone while it fills; it takes its mode once unpacked.
  if (::mkdir(fresh.c_str(), 0700) != 0)
    return base::fail("could not make {}: {}", fresh.string(), std::strerror(errno));
  step(Step::Made);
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
  step(Step::Unpacked);
  if (!fs::is_regular_file(fs::symlink_status(fresh / kProgram, ec)))
    return undo(fmt::format("the update holds no {} program.", kProgram));
  if (auto ok = base::write_whole(fresh / kMarker, "", 0644); !ok) return undo(ok.error());
  step(Step::Marked);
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
  step(Step::Swapped);
  if (::rename(fresh.c_str(), kept.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    if (exchange(fresh, target) == 0) return undo("could not keep the old installation: " + why);
    return base::fail("could not keep the old installation in {}: {}", kept.string(), why);
  }
  step(Step::Kept);
  remember(target, std::move(*held));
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

// The lock is let go only once the folders beside are as they should be.
base::Status put_back_last() {
  auto [folder, held] = take_last();
  if (folder) return put_back(*folder);
  return {};
}

void settle_last() {
  auto [folder, held] = take_last();
  if (folder) settle(*folder);
}

std::vector<fs::path> sweep(const fs::path& installed) {
  const fs::path target = normal(installed);
  std::vector<fs::path> removed;
  if (!marked(target)) return removed;
  // Held: an install is under way (the one that started this process waits
  // for it to come up), and what lies beside is its own.
  auto held = InstallLock::take(target.parent_path(), std::chrono::milliseconds(0));
  if (!held) return removed;
  const std::string fresh = fresh_prefix(target);
  const fs::path kept = kept_folder(target);
  std::vector<fs::path> left;
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename().string().starts_with(fresh) || it->path() == kept)
      left.push_back(it->path());
  for (const auto& p : left) {
    follow::remove_tree(p);
    if (!fs::exists(fs::symlink_status(p, ec))) removed.push_back(p);
  }
  return removed;
}

}  // namespace update
