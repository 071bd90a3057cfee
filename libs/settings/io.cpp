/*
 * Reads the settings as a JSON object and replaces them on disk without a half-written file
 * showing at the settings path. save_to writes and syncs a temporary file, then renames it over
 * the old one. It takes no lock itself, so a caller that reads, changes and saves has to hold the
 * one from lock_file across all three steps. read_object reports why it failed, while read_raw
 * drops the reason.
 */
#include "settings/io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/file.h"
#include "base/json.h"

namespace vsl_settings {
namespace fs = std::filesystem;
namespace {

// The settings file is small; anything this large is not a settings file.
constexpr std::size_t kMaxFileBytes = 16 << 20;

// Together with the process id this keeps temporary names apart when several threads save at once.
std::atomic<std::uint64_t> write_counter{0};

std::string why() {
  return std::strerror(errno);
}

base::Status make_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  // The person's settings are theirs alone, whatever the umask.
  return base::make_private_folder(parent);
}

// Only the last extension is replaced: config.json with "json.lock" becomes config.json.lock. The
// result stays in the same folder, which the rename in save_to needs to replace the file in one
// step.
fs::path sibling(const fs::path& path, const std::string& extension) {
  fs::path out = path;
  out.replace_extension(extension);
  return out;
}

}  // namespace

base::Result<nlohmann::json> read_object(const fs::path& path) {
  auto bytes = base::read_file(path, kMaxFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto value = base::parse_json(*bytes, path.string());
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return base::fail("{} does not hold a JSON object.", path.string());
  return std::move(*value);
}

std::optional<nlohmann::json> read_raw(const fs::path& path) {
  auto value = read_object(path);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec),
               static_cast<std::int64_t>(st.st_mtim.tv_nsec),
               static_cast<std::uint64_t>(st.st_size)};
}

std::string serialize(const nlohmann::json& value) {
  // nlohmann::json keeps object keys in std::string order, which is byte order.
  return base::pretty(value) + "\n";
}

base::Status save_to(const fs::path& path, const nlohmann::json& value) {
  if (auto made = make_parent(path); !made) return made;
  std::string bytes = serialize(value);
  fs::path tmp =
      sibling(path, fmt::format("json.{}.{}.tmp", ::getpid(), write_counter.fetch_add(1)));

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return base::fail("Could not save the terminal settings to {}: {}", tmp.string(), why());
  // Synced before the rename, so that after a crash the settings name does not point at contents
  // that never reached the disk.
  bool ok = base::write_all(fd, bytes) && ::fsync(fd) == 0;
  // Taken at once, because the close and unlink below may change errno.
  std::string err = ok ? "" : why();
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = why();
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return base::fail("Could not save the terminal settings to {}: {}", tmp.string(), err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = why();
    ::unlink(tmp.c_str());
    return base::fail("Could not save the terminal settings to {}: {}", path.string(), err);
  }
  return {};
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

base::Result<std::optional<LockFile>> lock_file(const fs::path& path,
                                                std::chrono::milliseconds wait) {
  if (!make_parent(path)) return std::optional<LockFile>();
  fs::path lock = sibling(path, "json.lock");
  // The lock belongs to the open descriptor, not to the file's presence, so a lock file left
  // behind blocks nobody.
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::optional<LockFile>();
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<LockFile>(LockFile(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      ::close(fd);
      return std::optional<LockFile>();
    }
    // Tested only after a failed try, so a wait of 0 still makes one attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return base::fail(
          "The terminal settings were not changed: another program has held {} for more than {} "
          "ms.",
          lock.string(), wait.count());
    }
    std::this_thread::sleep_for(pause);
    // Sleeps run 1, 2, 4, 8, 16, then 20 ms each, so a short hold is noticed quickly and a long
    // one costs little.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace vsl_settings
