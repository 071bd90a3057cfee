#pragma once
// Files written whole, bounded reads, the advisory lock that guards a
// read-change-write of a file shared between threads or processes, and the
// tidying after a write that was cut short or a file that did not read.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

// Writes all of `bytes` to `fd`, retrying short writes and interrupted calls;
// false when a write fails or takes nothing.
bool write_all(int fd, std::string_view bytes);

// Opens `path` for writing, with `flags` added (O_APPEND or O_TRUNC), creating
// it private to the person (0600 whatever the umask) and taking group and
// other access from a file made wider before. -1 with errno set on failure.
int open_private(const std::filesystem::path& path, int flags);

// Makes `folder`, with every missing folder above it, private to the person
// (0700 whatever the umask), and takes group and other access from `folder`
// when an earlier version or another program made it wider. Folders above it
// that exist already are left as they are.
Status make_private_folder(const std::filesystem::path& folder);

// Takes group and other access from an existing file or folder; nothing when
// it is missing or not the person's.
void narrow(const std::filesystem::path& path);

// Writes `bytes` to a unique temporary file `.<name>.XXXXXX` in the same
// folder, flushes it to disk and renames it over `path`, so readers see the
// old file or the new one, never a torn mix, and a crash leaves one of them.
// The new file gets `mode` exactly (the umask does not reduce it): private to
// the person unless a caller widens it.
Status write_whole(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// Removes the temporary files that writes of `path` through `write_whole`
// left behind when they were cut short (a killed process, a full disk), and
// returns their paths. Only call it while holding the lock every writer of
// `path` holds, or a write in progress loses its temporary file.
std::vector<std::filesystem::path> remove_temporaries(const std::filesystem::path& path);

// Moves `path` aside to `<path><suffix>`, or `<path><suffix>-2`, `-3`, … when
// that is taken, never replacing a file there, and returns the new path.
Result<std::filesystem::path> set_aside(const std::filesystem::path& path, std::string_view suffix);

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
