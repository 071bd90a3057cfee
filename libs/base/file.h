#pragma once
// Files written whole, bounded reads, and the advisory lock that guards a
// read-change-write of a file shared between threads or processes.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Writes all of `bytes` to `fd`, retrying short writes and interrupted calls;
// false when a write fails or takes nothing.
bool write_all(int fd, std::string_view bytes);

// Writes `bytes` to a unique temporary file in the same folder, flushes it to
// disk and renames it over `path`, so readers see the old file or the new one,
// never a torn mix. The new file gets `mode` (not reduced by the umask).
Status write_whole(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Reads a whole file of at most `max_bytes` bytes; a larger file is refused.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// An exclusive advisory lock (flock) on a lock file, held until destruction.
// flock locks belong to the open file, so the lock also excludes other
// threads of the same process that acquire it through their own FileLock.
class FileLock {
 public:
  // Creates the lock file when missing (mode 0600) and waits at most
  // `timeout` for the lock.
  static Result<FileLock> acquire(const std::filesystem::path& lock_file,
                                  std::chrono::milliseconds timeout);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace base
