/*
 * Gathers POSIX file work: private files and folders, whole-file replacement, size-limited reads
 * and a lock between processes. A replacement is written to a temporary neighbour and renamed over
 * the target, so a reader finds either the old content or the new; neighbours left behind are
 * found again by their naming pattern. Error sentences take their reason from errno, so it must be
 * read before a cleanup call can change it.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace base {
namespace {

std::string why() { return std::strerror(errno); }

// The folder entry of a rename reaches the disk only when the folder is
// flushed; without it a power cut may bring back the name as it was.
void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened, so a folder that cannot be opened does not turn it into a
  // failure.
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// What mkstemp puts in place of "XXXXXX".
bool temporary_tail(std::string_view tail) {
  if (tail.size() != 6) return false;
  for (char c : tail)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Renames `from` to `to` unless `to` exists: EEXIST when it does.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean the flag is not supported; others, EEXIST among them, go to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a new link fails where a name exists.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // Both names now point at the same file. If the old one cannot be removed, the new one is taken
  // back, so the caller sees a move that did not happen.
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes, so the loop goes on with the rest. A result of 0
    // counts as failure, since retrying it could loop forever.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int open_private(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  // The mode given to open applies only to a file it creates. An existing file with 0644 is cut to
  // 0600 here.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
  return fd;
}

Status make_private_folder(const std::filesystem::path& folder) {
  // The missing folders, nearest to the root first.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path at = folder.lexically_normal();
  // A trailing slash leaves an empty last name: "a/b/" becomes "a/b", so the same folder is not
  // listed twice.
  if (!at.has_filename() && at.has_parent_path()) at = at.parent_path();
  for (; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) break;
    // Only a missing name may be created; an error such as a denied search ends the walk.
    if (errno != ENOENT) return fail("Could not make {}: {}", folder.string(), why());
    missing.insert(missing.begin(), at);
    // The root is its own parent, so the walk would not end without this.
    if (at == at.parent_path()) break;
  }
  for (const auto& step : missing) {
    // The umask can only take bits from 0700, never add any; it is put back
    // only when it took the person's own.
    if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
      return fail("Could not make {}: {}", step.string(), why());
    struct stat st {};
    if (::stat(step.c_str(), &st) == 0 && (st.st_mode & 0777) != 0700)
      (void)::chmod(step.c_str(), 0700);
  }
  if (missing.empty()) narrow(folder);
  return {};
}

void narrow(const std::filesystem::path& path) {
  // Only bits are taken, so a name swapped meanwhile loses access, never gains it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return;
  // The mask 07700 keeps the owner's bits and the set-id and sticky bits: 02755 becomes 02700.
  if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) (void)::chmod(path.c_str(), st.st_mode & 07700);
}

Status write_whole(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::filesystem::path folder = path.parent_path();
  // The temporary file shares the target's folder because rename cannot cross file systems. For
  // "a.json" it is named like ".a.json.x1Y2z3", the form remove_temporaries looks for.
  std::string tmpl = (folder.empty() ? std::filesystem::path(".") : folder) /
                     ("." + path.filename().string() + ".XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail("Could not write {}: {}", path.string(), why());
  // The chain stops at the first failure, leaving its errno for the next line. The bytes are
  // flushed before the rename, so the new name does not reach the disk ahead of its content.
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  std::string err = ok ? "" : why();
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = why();
  }
  if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) {
    ok = false;
    err = why();
  }
  if (!ok) {
    ::unlink(tmpl.c_str());
    return fail("Could not write {}: {}", path.string(), err);
  }
  return {};
}

// This cannot tell an abandoned temporary from one still being filled, so it must not run during a
// write_whole to the same path.
std::vector<std::filesystem::path> remove_temporaries(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> removed;
  const std::string head = "." + path.filename().string() + ".";
  std::filesystem::path folder = path.parent_path();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For "a" the head is ".a."; ".a.b.x1Y2z3" is kept because its tail "b.x1Y2z3" is not six
    // letters or digits.
    if (!name.starts_with(head) || !temporary_tail(std::string_view(name).substr(head.size())))
      continue;
    std::error_code kind;
    // symlink_status looks at the entry itself, so a link to a regular file is left alone.
    if (it->symlink_status(kind).type() != std::filesystem::file_type::regular) continue;
    if (std::filesystem::remove(it->path(), kind)) removed.push_back(it->path());
  }
  return removed;
}

Result<std::filesystem::path> set_aside(const std::filesystem::path& path, std::string_view suffix) {
  constexpr int kMostTries = 10000;
  for (int n = 1; n <= kMostTries; ++n) {
    std::filesystem::path to = path;
    // With the suffix ".bad" the names tried are "f.bad", "f.bad-2", "f.bad-3" and so on.
    to += std::string(suffix) + (n == 1 ? "" : "-" + std::to_string(n));
    // The rename itself tests whether the name is free, so no other program can take it between a
    // check and the move.
    int err = rename_no_replace(path, to);
    if (err == 0) {
      flush_folder(path.parent_path());
      return to;
    }
    if (err != EEXIST) return fail("Could not move {} aside: {}", path.string(), std::strerror(err));
  }
  return fail("Could not move {} aside: {} names ending in {} are taken.", path.string(), kMostTries,
              suffix);
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("Could not read {}: {}", path.string(), why());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = why();
      ::close(fd);
      return fail("Could not read {}: {}", path.string(), err);
    }
    if (n == 0) break;
    // Checked before appending, so the result stays within the limit; a file of exactly max_bytes
    // is accepted.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return fail("{} is larger than {} bytes.", path.string(), max_bytes);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file,
                                   std::chrono::milliseconds timeout) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("Could not open the lock file {}: {}", lock_file.string(), why());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // An flock belongs to this opening of the file, so a second acquire in the same process also
    // has to wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string err = why();
      ::close(fd);
      return fail("Could not lock {}: {}", lock_file.string(), err);
    }
    // Tested after the attempt, so a timeout of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return fail("{} stayed locked by another program for {} ms.", lock_file.string(),
                  timeout.count());
    }
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16 and then 20 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // A lock already held is released before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the flock
}

}  // namespace base
