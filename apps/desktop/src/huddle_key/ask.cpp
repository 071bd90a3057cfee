/*
 * Carries one JSON request over a Unix stream socket and returns the parsed reply. The order
 * matters: the folder, the path length and the connected peer's credentials are checked before a
 * byte of the request is sent, so a key inside it reaches no process that fails them. Each failure
 * comes back as text, and callers can compare that text with kOtherServer to learn that the
 * serving process is not the expected one.
 */
#include "huddle_key/ask.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/json.h"
#include "base/utf8.h"
#include "front/peer.h"

namespace huddle_link {
namespace {

std::string why() { return std::strerror(errno); }

// Splits the wait into whole seconds and the rest in microseconds: 2500 ms becomes tv_sec 2 and
// tv_usec 500000.
bool set_timeout(int fd, int option, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Closes the descriptor on every return that follows, early failures included.
struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

}  // namespace

base::Result<nlohmann::json> ask_expecting(const std::filesystem::path& socket,
                                           const nlohmann::json& request,
                                           std::chrono::milliseconds read_timeout,
                                           std::optional<std::uint32_t> expected_pid) {
  if (front::in_hashed_folder(socket))
    if (auto own = front::own_socket_folder(socket.parent_path()); !own)
      return base::fail("not answering: {}", own.error());
  sockaddr_un address{};
  const auto& path = socket.native();
  // `>=` keeps one byte for the terminating NUL, which the copy below takes along with size() + 1.
  if (path.size() >= sizeof(address.sun_path))
    return base::fail("not answering: {}", std::strerror(ENAMETOOLONG));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail("not answering: {}", why());
  Closer closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return base::fail("not answering: {}", why());

  // Whoever serves the socket must be this user; with a key, the very
  // process that gave it.
  ucred peer{};
  socklen_t length = sizeof peer;
  const bool read_peer = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
  if (!read_peer || peer.uid != ::getuid()) {
    if (expected_pid) return base::fail(kOtherServer);
    return base::fail("not answering: the helper's socket is not served by this user");
  }
  if (expected_pid && !(peer.pid > 0 && static_cast<std::uint32_t>(peer.pid) == *expected_pid))
    return base::fail(kOtherServer);

  // The time-out bounds each single read or send, not the whole exchange: a reply arriving in
  // pieces may take longer than `read_timeout` in total.
  if (!set_timeout(fd, SO_RCVTIMEO, read_timeout) ||
      !set_timeout(fd, SO_SNDTIMEO, std::chrono::seconds(5)))
    return base::fail(why());

  std::string line = base::compact(request) + "\n";
  std::string_view rest = line;
  // A send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL makes a
  // closed peer an EPIPE error here instead of a SIGPIPE that could end the process.
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::fail(n < 0 ? why() : std::string("the helper's socket took nothing"));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }

  std::string answer;
  // The peer's close ends the reply, not a newline. A read that times out returns an error and
  // drops what had arrived.
  for (;;) {
    char buf[8192];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(why());
    if (n == 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  auto parsed = base::parse_json(base::trim_space(answer), "The helper's reply");
  if (!parsed) return base::fail(kNotAnAnswer);
  return *parsed;
}

}  // namespace huddle_link
