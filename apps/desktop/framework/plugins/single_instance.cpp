#include "framework/plugins/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/thread.h"
#include "framework/app.h"

namespace framework::plugins {

namespace {

using Steady = std::chrono::steady_clock;

// What one later start may send, how many may talk at once, and how long one
// may take to say it.
constexpr std::size_t kMaxMessage = 1u << 20;
constexpr std::size_t kMaxPeers = 32;
constexpr auto kPeerTime = std::chrono::seconds(10);
// How long a later start waits for the running one's word.
constexpr timeval kAnswerTime{5, 0};
constexpr std::string_view kTaken = "ok\n";

base::Result<sockaddr_un> address(const std::filesystem::path& socket) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof a.sun_path)
    return base::fail("The socket path {} is too long", socket.string());
  std::strcpy(a.sun_path, socket.c_str());
  return a;
}

// The peer's process when it is one of this user's; none otherwise.
std::optional<pid_t> peer_of_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid())
    return std::nullopt;
  return peer.pid;
}

bool from_this_user(int fd) { return peer_of_this_user(fd).has_value(); }

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Message {
  std::vector<std::string> args;
  std::string cwd;
};

std::optional<Message> read_message(const std::string& text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message["args"].is_array() || !message["cwd"].is_string())
    return std::nullopt;
  Message m{.args = {}, .cwd = message["cwd"].get<std::string>()};
  for (const auto& a : message["args"])
    if (a.is_string()) m.args.push_back(a.get<std::string>());
  return m;
}

// Hands the arguments and working folder to the running instance and waits
// for its word.
base::Status hand_over(const sockaddr_un& addr, const std::filesystem::path& socket,
                       const std::vector<std::string>& args, const std::string& cwd) {
  int fd = -1;
  // The running one may still be starting: its lock is taken before it listens.
  for (int attempt = 0;; ++attempt) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::fail("Could not make a socket: {}", std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    int why = errno;
    ::close(fd);
    if ((why != ENOENT && why != ECONNREFUSED) || attempt == 50)
      return base::fail("Could not reach the running instance at {}: {}", socket.string(),
                        std::strerror(why));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (!from_this_user(fd))
    return base::fail("The instance socket {} belongs to another user", socket.string());
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kAnswerTime, sizeof kAnswerTime);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kAnswerTime, sizeof kAnswerTime);
  if (!send_all(fd, nlohmann::json{{"args", args}, {"cwd", cwd}}.dump()) ||
      ::shutdown(fd, SHUT_WR) != 0)
    return base::fail("Could not reach the running instance at {}", socket.string());
  std::string answer;
  char buf[8];
  for (ssize_t n; answer.size() < kTaken.size() && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  if (answer != kTaken)
    return base::fail("The running instance at {} did not take the arguments", socket.string());
  return {};
}

// A listening socket at `addr`, or -1.
int listen_at(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

base::Status check_private_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return base::fail("The folder {} cannot be used: {}", folder.string(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0)
    return base::fail("The folder {} is not private to this user", folder.string());
  return {};
}

struct SingleInstance::Listener {
  int fd = -1;
  int lock_fd = -1;
  int wake[2] = {-1, -1};
  std::filesystem::path path;
  std::filesystem::path let_go_of;  // the socket's path while another instance may hold it
  OnOther on_other;
  std::mutex mu;
  App* app = nullptr;  // set up: messages go to its loop's thread
  std::weak_ptr<App> weak;
  std::vector<Message> waiting;  // taken before the app was set up
  // While the instance is handed on: the starts taken meanwhile, and the
  // processes they came from.
  bool keeping = false;
  std::vector<Message> kept;
  std::vector<pid_t> kept_from;
  std::thread thread;

  ~Listener() {
    if (thread.joinable()) {
      (void)!::write(wake[1], "x", 1);
      thread.join();
    }
    // The socket goes before the lock, so the next first instance finds none of ours.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    for (int f : {fd, wake[0], wake[1], lock_fd})
      if (f >= 0) ::close(f);
  }

  void deliver(Message m, pid_t from) {
    std::lock_guard lock(mu);
    if (keeping) {
      kept.push_back(std::move(m));
      kept_from.push_back(from);
      return;
    }
    if (!app) return waiting.push_back(std::move(m));
    if (auto a = weak.lock())
      a->run_on_main([on = on_other, m = std::move(m)] {
        if (on) on(m.args, m.cwd);
      });
  }

  void serve();
};

void SingleInstance::Listener::serve() {
  struct Peer {
    int fd;
    pid_t pid;
    std::string text;
    Steady::time_point deadline;
  };
  std::vector<Peer> peers;
  auto drop = [&](std::size_t i) {
    ::close(peers[i].fd);
    peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds = {{wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    int timeout = -1;
    auto now = Steady::now();
    for (const auto& p : peers) {
      fds.push_back({p.fd, POLLIN, 0});
      auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      timeout = timeout < 0 ? std::max<int>(0, left) : std::min<int>(timeout, std::max<int>(0, left));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      // "r": the listening socket was bound afresh; anything else: the listener is going.
      char word = 0;
      if (::read(wake[0], &word, 1) != 1 || word != 'r') return;
      continue;
    }
    // Peers first, by their place in `fds`, before new ones join the list.
    now = Steady::now();
    for (std::size_t i = peers.size(); i-- > 0;) {
      bool done = false, broken = false;
      if (fds[2 + i].revents) {
        char buf[4096];
        for (;;) {
          ssize_t n = ::recv(peers[i].fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            peers[i].text.append(buf, static_cast<std::size_t>(n));
            if (peers[i].text.size() > kMaxMessage) broken = true;
            if (!broken) continue;
          } else if (n == 0) {
            done = true;
          } else if (errno == EINTR) {
            continue;
          } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            broken = true;
          }
          break;
        }
      }
      if (done && !broken) {
        if (auto m = read_message(peers[i].text)) {
          // Taken before the start is told so: once it hears, its start is
          // known here (a start kept while handed on, from its process).
          deliver(std::move(*m), peers[i].pid);
          (void)::send(peers[i].fd, kTaken.data(), kTaken.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      if (done || broken || now >= peers[i].deadline) drop(i);
    }
    if (fds[1].revents) {
      for (;;) {
        int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          break;
        }
        // Only this user's own processes may talk to the app.
        auto pid = peer_of_this_user(peer);
        if (!pid || peers.size() >= kMaxPeers) {
          ::close(peer);
          continue;
        }
        peers.push_back({peer, *pid, {}, Steady::now() + kPeerTime});
      }
    }
  }
}

base::Result<std::filesystem::path> SingleInstance::default_socket(const std::string& identifier) {
  std::string file = identifier + ".instance";
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && *run == '/' && check_private_folder(run)) return std::filesystem::path(run) / file;
  std::filesystem::path folder =
      std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(geteuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return base::fail("Could not make the folder {}: {}", folder.string(), std::strerror(errno));
  if (auto ok = check_private_folder(folder); !ok) return std::unexpected(ok.error());
  return folder / file;
}

base::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::filesystem::path& socket, const std::vector<std::string>& args, OnOther on_other,
    bool& first, int handed) {
  auto addr = address(socket);
  if (!addr) return std::unexpected(addr.error());
  if (auto ok = check_private_folder(socket.parent_path()); !ok)
    return std::unexpected(ok.error());
  auto listener = std::make_shared<Listener>();
  listener->path = socket;
  listener->on_other = std::move(on_other);
  std::string lock_path = socket.string() + ".lock";
  // A descriptor handed on counts only when it is of this very lock file.
  struct stat ours {}, theirs {};
  if (handed >= 0 && ::stat(lock_path.c_str(), &ours) == 0 && ::fstat(handed, &theirs) == 0 &&
      ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino &&
      ::fcntl(handed, F_SETFD, FD_CLOEXEC) == 0) {
    listener->lock_fd = handed;
  } else {
    if (handed >= 0) ::close(handed);
    listener->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (listener->lock_fd < 0)
    return base::fail("Could not open {}: {}", lock_path, std::strerror(errno));
  if (::flock(listener->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return base::fail("Could not lock {}: {}", lock_path, std::strerror(errno));
    listener->path.clear();  // the socket is the running instance's
    // Another instance runs, whether or not it takes these arguments.
    first = false;
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    if (auto sent = hand_over(*addr, socket, args, cwd); !sent) return std::unexpected(sent.error());
    return nullptr;
  }
  // The lock is ours: a socket file there is left from an instance that ended.
  ::unlink(socket.c_str());
  listener->fd = listen_at(*addr);
  if (listener->fd < 0 || ::pipe2(listener->wake, O_CLOEXEC) != 0)
    return base::fail("Could not listen on {}: {}", socket.string(), std::strerror(errno));
  listener->thread = base::spawn_named("single instance", [l = listener.get()] { l->serve(); });
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->listener_ = std::move(listener);
  first = true;
  return self;
}

void SingleInstance::setup(App& app) {
  std::lock_guard lock(listener_->mu);
  listener_->app = &app;
  listener_->weak = app.weak_from_this();
  auto waiting = std::move(listener_->waiting);
  listener_->waiting.clear();
  if (auto a = listener_->weak.lock())
    for (auto& m : waiting)
      a->run_on_main([on = listener_->on_other, m = std::move(m)] {
        if (on) on(m.args, m.cwd);
      });
}

int SingleInstance::hand_on() {
  std::lock_guard lock(listener_->mu);
  if (listener_->path.empty()) return -1;
  // The socket's file becomes the new instance's: ours must not remove it.
  listener_->let_go_of = std::exchange(listener_->path, {});
  listener_->keeping = true;
  return listener_->lock_fd;
}

void SingleInstance::pass_on() {
  std::vector<Message> kept;
  std::filesystem::path socket;
  {
    std::lock_guard lock(listener_->mu);
    kept = std::exchange(listener_->kept, {});
    listener_->kept_from.clear();
    listener_->keeping = false;
    socket = listener_->let_go_of;
  }
  auto addr = address(socket);
  if (!addr) return;
  // Each as the start itself would have handed it over; one the new
  // instance does not take is lost, as it would have been.
  for (const auto& m : kept) (void)hand_over(*addr, socket, m.args, m.cwd);
}

bool SingleInstance::started_by(int pid) const {
  std::lock_guard lock(listener_->mu);
  return std::find(listener_->kept_from.begin(), listener_->kept_from.end(), pid) !=
         listener_->kept_from.end();
}

base::Status SingleInstance::take_back() {
  std::lock_guard lock(listener_->mu);
  if (listener_->let_go_of.empty()) return {};
  const auto socket = listener_->let_go_of;
  if (::flock(listener_->lock_fd, LOCK_EX | LOCK_NB) != 0)
    return base::fail("Could not lock {}.lock again: {}", socket.string(), std::strerror(errno));
  listener_->let_go_of.clear();
  listener_->path = socket;
  // The other instance may have bound the path anew before it ended.
  auto addr = address(socket);
  if (!addr) return std::unexpected(addr.error());
  ::unlink(socket.c_str());
  int fresh = listen_at(*addr);
  if (fresh < 0)
    return base::fail("Could not listen on {} again: {}", socket.string(), std::strerror(errno));
  ::dup3(fresh, listener_->fd, O_CLOEXEC);
  ::close(fresh);
  (void)!::write(listener_->wake[1], "r", 1);
  // The starts kept meanwhile are this instance's again.
  std::vector<Message> kept = std::exchange(listener_->kept, {});
  listener_->kept_from.clear();
  listener_->keeping = false;
  if (auto a = listener_->weak.lock())
    for (auto& m : kept)
      a->run_on_main([on = listener_->on_other, m = std::move(m)] {
        if (on) on(m.args, m.cwd);
      });
  return {};
}

SingleInstance::~SingleInstance() = default;

}  // namespace framework::plugins
