/*
 * Connects to a helper's Unix socket and refuses it unless its server runs as this user.
 * connect_own first checks the shared folder under /tmp when the socket lies there, then connects
 * and compares the peer's user id with its own. Errors carry the path and the system's reason.
 */
#include "front/peer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace front {
namespace {

std::string why() {
  return std::strerror(errno);
}

}  // namespace

base::Status own_socket_folder(const std::filesystem::path& folder) {
  struct stat st{};
  // lstat does not follow a symbolic link, so a link to a proper folder is refused as not being a
  // folder.
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::fail("{}: {}", folder.string(), why());
    // EEXIST means that another process made the folder in between; the second lstat lets the
    // checks below judge it.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return base::fail("{}: {}", folder.string(), why());
    if (::lstat(folder.c_str(), &st) != 0) return base::fail("{}: {}", folder.string(), why());
  }
  if (!S_ISDIR(st.st_mode))
    return base::fail("{} is not a folder, so its sockets are not trusted", folder.string());
  if (st.st_uid != ::getuid())
    return base::fail("{} belongs to user {}, so its sockets are not trusted", folder.string(),
                      st.st_uid);
  // The mask includes the setuid, setgid and sticky bits, so 01700 is refused as well as 0755.
  if ((st.st_mode & 07777) != 0700)
    return base::fail("{} has mode {:04o} instead of 0700, so its sockets are not trusted",
                      folder.string(), st.st_mode & 07777);
  return {};
}

bool in_hashed_folder(const std::filesystem::path& socket) {
  return socket.parent_path() ==
         std::filesystem::path("/tmp") / fmt::format("ombrel-{}", ::getuid());
}

base::Result<int> connect_own(const std::filesystem::path& socket) {
  if (in_hashed_folder(socket))
    if (auto own = own_socket_folder(socket.parent_path()); !own) return std::unexpected(own.error());
  sockaddr_un address{};
  const auto& path = socket.native();
  // The terminating zero must fit too: with Linux's 108 bytes, the longest path is 107.
  if (path.size() >= sizeof(address.sun_path))
    return base::fail("{}: the socket path is too long", path);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail("{}: {}", path, why());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    // The reason is read before close, which may change errno.
    auto text = why();
    ::close(fd);
    return base::fail("{}: {}", path, text);
  }
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    auto text = why();
    ::close(fd);
    return base::fail("{}: {}", path, text);
  }
  if (peer.uid != ::getuid()) {
    ::close(fd);
    return base::fail("{} is served by user {}, not by this user", path, peer.uid);
  }
  // The caller owns the descriptor and must close it.
  return fd;
}

}  // namespace front
