#include "keeper/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/file.h"

namespace vsl_keeper::dir {
namespace {

// Every socket path must fit a 104-byte socket address with its final NUL,
// the smallest among the systems that share the keeper folder format.
constexpr std::size_t kMaxSockPath = 103;

// The id of a socket name exactly as `sock_path` writes it, or nothing.
std::optional<std::uint32_t> id_of(std::string_view name) {
  constexpr std::string_view suffix = ".sock";
  if (!name.ends_with(suffix)) return std::nullopt;
  return id_text(name.substr(0, name.size() - suffix.size()));
}

}  // namespace

std::optional<std::uint32_t> id_text(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

Status ensure(const std::filesystem::path& folder) {
  // Made, with the folders missing above it, private whatever the umask;
  // something there already is only checked below, through no link.
  struct stat there {};
  if (::lstat(folder.c_str(), &there) != 0) {
    if (auto made = base::make_private_folder(folder); !made) {
      const int err = errno;
      return std::unexpected(Error{sys_error(err).category, made.error(), err});
    }
  }

  // Opened without following a final link, so the checks and the mode change
  // act on the same folder even if the name is swapped meanwhile.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno != ENOTDIR && errno != ELOOP) return fail_sys(errno);
  struct stat st {};
  bool mine = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  if (!mine) {
    if (fd >= 0) ::close(fd);
    return fail(Category::PermissionDenied,
                fmt::format("keeper: {} is not a folder of this user's", folder.string()));
  }
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
    int err = errno;
    ::close(fd);
    return fail_sys(err);
  }
  ::close(fd);

  std::string longest = (folder / "4294967295.sock").string();
  if (longest.size() > kMaxSockPath)
    return fail(Category::InvalidInput, fmt::format("keeper: socket path too long: {}", longest));
  return {};
}

std::filesystem::path sock_path(const std::filesystem::path& folder, std::uint32_t id) {
  return folder / (std::to_string(id) + ".sock");
}

bool has(const std::filesystem::path& folder, std::uint32_t id) {
  struct stat st {};
  return ::lstat(sock_path(folder, id).c_str(), &st) == 0;
}

std::vector<std::uint32_t> list(const std::filesystem::path& folder) {
  std::vector<std::uint32_t> ids;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return ids;
  while (const dirent* e = ::readdir(d))
    if (auto id = id_of(e->d_name)) ids.push_back(*id);
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool peer_is_me(int socket) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return false;
  return cred.uid == ::getuid();
}

}  // namespace vsl_keeper::dir
