#include "frame_page/loop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <string>
#include <vector>

#include "frame_page/frame_page.h"

namespace frame_page {
namespace {

using Clock = std::chrono::steady_clock;

// The most of a request head that is read; the answer is judged on it.
constexpr std::size_t kMaxHead = 16384;

struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  Clock::time_point accepted;
  Clock::time_point deadline;  // the current step's
  enum class Step { Handshake, Head, Answer } step = Step::Handshake;
  short wants = POLLIN;
  std::string head;
  std::string out;
  std::size_t sent = 0;

  ~Connection() {
    SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
};

// Whether the TLS call may go on once the socket is ready, noting which way
// it waits.
bool waits(Connection& c, int rc) {
  switch (SSL_get_error(c.ssl, rc)) {
    case SSL_ERROR_WANT_READ:
      c.wants = POLLIN;
      return true;
    case SSL_ERROR_WANT_WRITE:
      c.wants = POLLOUT;
      return true;
    default:
      return false;
  }
}

// The bytes the peer has sent so far, handshake included.
std::uint64_t received(const Connection& c) {
  return BIO_number_read(SSL_get_rbio(c.ssl));
}

// Takes the connection as far as its socket allows; false once it is done
// with, answered or failed.
bool advance(Connection& c, std::uint16_t port, const Setup& setup) {
  const Bounds& bounds = setup.bounds;
  if (c.step == Connection::Step::Handshake) {
    const int rc = SSL_accept(c.ssl);
    if (rc != 1) return received(c) <= bounds.before_request && waits(c, rc);
    c.step = Connection::Step::Head;
    c.deadline = Clock::now() + bounds.request;
  }
  if (c.step == Connection::Step::Head) {
    char buf[1024];
    while (c.head.find("\r\n\r\n") == std::string::npos && c.head.size() < kMaxHead) {
      const int n = SSL_read(c.ssl, buf, sizeof buf);
      if (received(c) > bounds.before_request) return false;
      if (n <= 0) {
        if (waits(c, n)) return true;
        break;  // the peer stopped sending: the answer goes to what was read
      }
      c.head.append(buf, static_cast<std::size_t>(n));
    }
    c.out = respond(c.head, port, setup);
    c.step = Connection::Step::Answer;
    c.deadline = Clock::now() + bounds.answer;
  }
  while (c.sent < c.out.size()) {
    const int n = SSL_write(c.ssl, c.out.data() + c.sent, static_cast<int>(c.out.size() - c.sent));
    if (n <= 0) return waits(c, n);
    c.sent += static_cast<std::size_t>(n);
  }
  SSL_shutdown(c.ssl);  // one close notice, not waited on
  return false;
}

// The connection open longest, when it has been open long enough to give
// up its slot; none otherwise.
std::list<Connection>::iterator evictable(std::list<Connection>& open, Clock::time_point now,
                                          const Bounds& bounds) {
  auto oldest = open.begin();
  for (auto it = open.begin(); it != open.end(); ++it)
    if (it->accepted < oldest->accepted) oldest = it;
  if (oldest == open.end() || now - oldest->accepted < bounds.evictable_after) return open.end();
  return oldest;
}

// When the oldest connection may give up its slot.
Clock::time_point evictable_at(const std::list<Connection>& open, const Bounds& bounds) {
  auto at = Clock::time_point::max();
  for (const auto& c : open) at = std::min(at, c.accepted + bounds.evictable_after);
  return at;
}

// Out of descriptors or memory: accepting again at once would only fail again.
bool exhausted(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

}  // namespace

void serve(int listener, std::shared_ptr<SSL_CTX> ctx, std::uint16_t port, const Setup* setup) {
  // A peer that hangs up early must cost a write error, not the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  const Bounds& bounds = setup->bounds;
  std::list<Connection> open;
  Clock::time_point accept_again{};
  std::vector<pollfd> fds;
  for (;;) {
    const auto now = Clock::now();
    // With every slot taken, newcomers wait in the system's queue until a
    // slot frees or the oldest connection may give its up.
    const bool full = open.size() >= bounds.connections;
    const auto room_at = full ? evictable_at(open, bounds) : now;
    const bool accepting = now >= accept_again && now >= room_at;
    fds.clear();
    fds.push_back({accepting ? listener : -1, POLLIN, 0});
    auto wake = Clock::time_point::max();
    if (!accepting) wake = std::max(accept_again, room_at);
    for (const auto& c : open) {
      fds.push_back({c.fd, c.wants, 0});
      wake = std::min(wake, c.deadline);
    }
    int timeout = -1;
    if (wake != Clock::time_point::max())
      timeout = static_cast<int>(std::clamp<long long>(
          std::chrono::ceil<std::chrono::milliseconds>(wake - now).count(), 0, 60'000));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      accept_again = Clock::now() + bounds.backoff;
      continue;
    }

    // The connections first, so that those accepted below wait for the next turn.
    std::size_t i = 1;
    const auto after = Clock::now();
    for (auto it = open.begin(); it != open.end(); ++i) {
      const bool ready = fds[i].revents != 0;
      if ((ready && !advance(*it, port, *setup)) || after >= it->deadline)
        it = open.erase(it);
      else
        ++it;
    }

    if (!(fds[0].revents & POLLIN)) continue;
    // At most a slot's worth of newcomers a turn, and each only into a free
    // slot or the slot of a connection old enough to give it up.
    for (std::size_t n = 0; n < bounds.connections; ++n) {
      const auto at = Clock::now();
      auto oldest = open.end();
      if (open.size() >= bounds.connections) {
        oldest = evictable(open, at, bounds);
        if (oldest == open.end()) break;
      }
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (exhausted(errno)) accept_again = Clock::now() + bounds.backoff;
        break;  // EAGAIN: the queue is empty; anything else ends that one attempt
      }
      if (oldest != open.end()) open.erase(oldest);
      auto& c = open.emplace_back();
      c.fd = fd;
      c.accepted = at;
      c.deadline = at + bounds.handshake;
      c.ssl = SSL_new(ctx.get());
      if (!c.ssl || SSL_set_fd(c.ssl, fd) != 1) {
        open.pop_back();
        continue;
      }
      SSL_set_accept_state(c.ssl);
      if (!advance(c, port, *setup)) open.pop_back();
    }
  }
}

}  // namespace frame_page
