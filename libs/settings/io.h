#pragma once
// Reading, writing and locking the settings file. Every writer, this app and
// the companion terminal app alike, replaces the file by renaming a complete
// temporary file over it, under an exclusive advisory lock on the lock file.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vsl_settings {

// The file's object, or why there is none (unreadable, not JSON, not an object).
base::Result<nlohmann::json> read_object(const std::filesystem::path& path);

// The file's object; absent when it cannot be read, does not parse or is not an object.
std::optional<nlohmann::json> read_raw(const std::filesystem::path& path);

// What tells one version of the file from another without reading it.
struct Stamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::uint64_t size = 0;
  bool operator==(const Stamp&) const = default;
};

// The file's modification time and size; absent when its metadata cannot be read.
std::optional<Stamp> stamp_of(const std::filesystem::path& path);

// The file's bytes for `value`: two-space indents, keys in byte order, only the
// escapes JSON requires, and a final newline.
std::string serialize(const nlohmann::json& value);

// Writes `value` to `config.json.<pid>.<n>.tmp` beside `path` and renames it
// over `path`, creating the parent folders first.
base::Status save_to(const std::filesystem::path& path, const nlohmann::json& value);

// An exclusive lock on `config.json.lock`, released when this is destroyed.
class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockFile& operator=(LockFile&&) = delete;
  LockFile(const LockFile&) = delete;
  ~LockFile();

 private:
  int fd_;
};

// How long an update waits for another program to let go of the lock.
inline constexpr std::chrono::milliseconds kLockWait{2000};

// Takes the lock file of the settings file at `path`. No lock (absent) when the
// lock file cannot be created or locked for a reason other than another
// holder: the caller then goes on without it. An error when another holder
// keeps it longer than `wait`, so a stuck program cannot freeze the caller.
base::Result<std::optional<LockFile>> lock_file(const std::filesystem::path& path,
                                                std::chrono::milliseconds wait = kLockWait);

}  // namespace vsl_settings
