// A helper socket that hands out a huddle key, for tests of the app's link
// socket. With a "huddle" object in the scenario, the fake serves a helper
// socket beside whatever command it runs:
//
//   "huddle": {
//     "socket": path        the helper socket to serve (required)
//     "link": path          the app's link socket (else beside "socket":
//                           helper.sock → app.sock, x.sock → xa.sock)
//     "challenges": n       challenge lines before the key (1)
//     "key": text           the key sent (64 hexadecimal digits by default)
//     "hello": object       the reply to "huddle-hello" ({"ok": true}); the
//                           key is delivered before it only when "ok" is true
//     "deliver": "self" | "child" | "none"
//                           who delivers the key: this process, a forked
//                           child (so another process than the socket's
//                           server gave it), or nobody ("self")
//     "check_key": bool     other requests without the key get {"ok": false,
//                           "key": "needed"} (true)
//     "replies": {kind: [objects]}  the replies to requests of that kind in
//                           turn, the last repeated ({"ok": true})
//   }
//
// Every request is recorded as {"huddle": request}; each delivery as
// {"link": what the app answered to the key line, or "wrong answer"}.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "fake.h"

namespace fake_ombrel {
namespace {

constexpr const char* kDefaultKey =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string setting(const char* key, std::string fallback) {
  const auto& h = part("huddle");
  auto it = h.find(key);
  return it != h.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string link_path() {
  std::string socket = setting("socket", "");
  std::string given = setting("link", "");
  if (!given.empty()) return given;
  if (socket.ends_with("/helper.sock")) return socket.substr(0, socket.size() - 11) + "app.sock";
  if (socket.ends_with(".sock")) return socket.substr(0, socket.size() - 5) + "a.sock";
  return socket + "a.sock";
}

bool read_line(int fd, std::string& line) {
  line.clear();
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
    if (line.size() > 65536) return false;
  }
}

int connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The exchange on the link socket; only system calls and prepared text, so
// that a forked child can run it too. Returns the app's last line, or
// "wrong answer".
std::string exchange(const std::string& link, const std::vector<std::string>& challenges,
                     const std::vector<std::string>& answers, const std::string& key_line) {
  int fd = connect_to(link);
  if (fd < 0) return "no link";
  std::string line;
  for (std::size_t i = 0; i < challenges.size(); ++i) {
    put(fd, challenges[i]);
    if (!read_line(fd, line) || line + "\n" != answers[i]) {
      ::close(fd);
      return "wrong answer";
    }
  }
  put(fd, key_line);
  if (!read_line(fd, line)) line = "closed";
  ::close(fd);
  return line;
}

void deliver() {
  const auto& h = part("huddle");
  int count = h.value("challenges", 1);
  std::vector<std::string> challenges, answers;
  static int round = 0;
  for (int i = 0; i < count; ++i) {
    char nonce[33];
    std::snprintf(nonce, sizeof nonce, "%08x%08xabcdefABCDEF0123", ::getpid(), ++round);
    challenges.push_back(base::compact(nlohmann::json{{"kind", "huddle-challenge"}, {"nonce", nonce}}) + "\n");
    answers.push_back(base::compact(nlohmann::json{{"kind", "huddle-answer"}, {"nonce", nonce}}) + "\n");
  }
  const std::string key_line =
      base::compact(nlohmann::json{{"kind", "huddle-key"}, {"key", setting("key", kDefaultKey)}}) + "\n";
  const std::string link = link_path();
  const std::string who = setting("deliver", "self");
  if (who == "none") return;
  if (who == "child") {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      std::string said = exchange(link, challenges, answers, key_line);
      put(pipe_fds[1], said);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buf[256];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    record({{"link", said}});
    return;
  }
  record({{"link", exchange(link, challenges, answers, key_line)}});
}

nlohmann::json reply_to(const nlohmann::json& request) {
  static std::map<std::string, std::size_t> turns;
  const auto& h = part("huddle");
  std::string kind = request.is_object() ? request.value("kind", "") : "";
  if (kind == "huddle-hello") {
    nlohmann::json reply = h.contains("hello") ? h["hello"] : nlohmann::json{{"ok", true}};
    if (reply.is_object() && reply.value("ok", nlohmann::json()) == true) deliver();
    return reply;
  }
  if (h.value("check_key", true) &&
      (!request.is_object() || request.value("key", "") != setting("key", kDefaultKey)))
    return {{"ok", false}, {"key", "needed"}};
  auto replies = h.find("replies");
  if (replies == h.end() || !replies->contains(kind) || !(*replies)[kind].is_array() ||
      (*replies)[kind].empty())
    return {{"ok", true}};
  const auto& list = (*replies)[kind];
  std::size_t& turn = turns[kind];
  const auto& reply = list[std::min(turn, list.size() - 1)];
  ++turn;
  return reply;
}

void serve(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::string line;
    if (read_line(fd, line)) {
      auto request = base::parse_json(line, "A request");
      nlohmann::json value = request ? *request : nlohmann::json(line);
      record({{"huddle", value}});
      put(fd, base::compact(reply_to(value)) + "\n");
    }
    ::close(fd);
  }
}

}  // namespace

void start_huddle_socket() {
  const auto& h = part("huddle");
  if (!h.is_object()) return;
  ::signal(SIGPIPE, SIG_IGN);
  const std::string path = setting("socket", "");
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return;
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    std::fprintf(stderr, "fake ombrel: cannot serve %s\n", path.c_str());
    std::exit(71);
  }
  std::thread(serve, fd).detach();
}

}  // namespace fake_ombrel
