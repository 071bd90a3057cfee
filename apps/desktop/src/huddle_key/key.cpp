/*
 * Gets a helper's key and sends requests with it. A request enters at ask_huddle, which uses the
 * remembered state or runs hello; hello binds the link socket, greets the helper, then waits until
 * the listener thread reports a key through arrive. The callers and the listener share one HomeKey
 * per home, where `bound_mu`, `known_mu` and `arrivals_mu` guard separate groups of fields and
 * `asking` lets one caller at a time greet the helper. The link socket must be bound before the
 * hello is sent, since the key comes back over it.
 */
#include "huddle_key/key.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "base/json.h"
#include "base/utf8.h"
#include "front/peer.h"
#include "front/service.h"
#include "huddle_key/ask.h"

namespace huddle_key {
namespace {

std::string why() { return std::strerror(errno); }

// Accepts only a string of exactly `length` hex digits in either case; anything else, a missing
// type match included, gives false.
bool hex_of(const nlohmann::json& value, std::size_t length) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<nlohmann::json> object_of(std::string_view line) {
  auto parsed = base::parse_json(base::trim_space(line), "A line on the link socket");
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// The first `most` Unicode scalar values of `text`.
std::string first_chars(const std::string& text, std::size_t most) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls only
    // before a leading byte. With `most` 1, "éa" (C3 A9 61) skips A9 and is cut at index 2,
    // leaving "é" whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == most) return text.substr(0, i);
    ++chars;
  }
  return text;
}

bool send_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Lines of one link-socket connection, at most kMaxLinkBytes in all.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd) {}
  std::optional<std::string> next() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      // The cap counts every byte read on the connection, lines already handed out included.
      // Complete lines still in the buffer are returned before it is looked at.
      if (total_ >= kMaxLinkBytes) return std::nullopt;
      char buf[8192];
      // Never zero, because total_ is below the cap here; a zero-length read would look like the
      // peer's close.
      std::size_t room = std::min(sizeof buf, kMaxLinkBytes - total_);
      ssize_t n = ::read(fd_, buf, room);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      total_ += static_cast<std::size_t>(n);
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::size_t total_ = 0;
  std::string buffer_;
};

// Handles one connection on the listener thread, so connections are served one after another and
// the read time-out keeps a silent peer from holding up the next. Challenges are answered in a
// loop; the first line that is not one must be a key, and either way it ends the connection.
void serve(HomeKey& state, int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return;
  if (peer.pid <= 0 || peer.uid != ::getuid()) return;
  auto wait = timing().read_wait;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Lines lines(fd);
  for (;;) {
    auto line = lines.next();
    if (!line) return;
    if (auto nonce = read_challenge(*line)) {
      if (!send_whole(fd, answer_line(*nonce))) return;
      continue;
    }
    auto key = read_key(*line);
    if (!key) return;
    // The process id comes from the socket's credentials, not from the message, and ask_huddle
    // later requires the helper socket to be served by that same process.
    arrive(state, static_cast<std::uint32_t>(peer.pid), std::move(*key));
    (void)send_whole(fd, "ok\n");
    return;
  }
}

void listen_on(std::shared_ptr<HomeKey> state, int fd, std::uint64_t generation) {
  for (;;) {
    int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // An interrupted call or a connection dropped before it was accepted leaves the listener
      // usable. Other errors end the loop, among them the one caused by the shutdown in
      // start_server.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    serve(*state, connection);
    ::close(connection);
  }
  // A listener that ends lets the next hello bind again.
  std::lock_guard lock(state->bound_mu);
  // Only the newest listener may clear the fields. If start_server has already bound again, the
  // number has moved on and the new listener's entry stays.
  if (state->generation == generation) {
    state->bound.reset();
    state->listen_fd = -1;
  }
  ::close(fd);
}

// The link socket's folder must be this user's own and closed to others.
base::Status own_folder(const std::filesystem::path& folder) {
  // The file name is a placeholder: in_hashed_folder is asked about a socket path, while this
  // function has only the folder.
  if (front::in_hashed_folder(folder / "x")) return front::own_socket_folder(folder);
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return base::fail("{}: {}", folder.string(), why());
  if (!S_ISDIR(st.st_mode)) return base::fail("{} is not a folder", folder.string());
  if (st.st_uid != ::getuid())
    return base::fail("{} belongs to user {}, not to this user", folder.string(), st.st_uid);
  // Takes away group and other access only if some is set: 0755 & 077 is 055, so the mode becomes
  // 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), st.st_mode & 0700) != 0)
    return base::fail("{}: {}", folder.string(), why());
  return {};
}

// lstat does not follow links, so a symbolic link at the path does not count as the socket.
bool socket_in_place(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

Timing& timing() {
  static Timing value;
  return value;
}

// Callers for the same path share one HomeKey, and the map keeps it for the life of the process.
// `mu` guards only the map, not the state inside an entry.
std::shared_ptr<HomeKey> home_key(const std::filesystem::path& home) {
  static std::mutex mu;
  static std::map<std::filesystem::path, std::shared_ptr<HomeKey>> homes;
  std::lock_guard lock(mu);
  auto& entry = homes[home];
  if (!entry) entry = std::make_shared<HomeKey>();
  return entry;
}

std::filesystem::path link_socket(const std::filesystem::path& helper_socket) {
  const std::string& text = helper_socket.native();
  if (text.ends_with("/helper.sock")) return helper_socket.parent_path() / "app.sock";
  // Five characters are the length of ".sock": "/tmp/h.sock" becomes "/tmp/ha.sock".
  if (text.ends_with(".sock")) return text.substr(0, text.size() - 5) + "a.sock";
  return text + "a.sock";
}

std::optional<std::string> read_challenge(std::string_view line) {
  auto object = object_of(line);
  if (!object) return std::nullopt;
  auto kind = object->find("kind");
  auto nonce = object->find("nonce");
  if (kind == object->end() || *kind != "huddle-challenge" || nonce == object->end() ||
      !hex_of(*nonce, 32))
    return std::nullopt;
  return nonce->get<std::string>();
}

std::string answer_line(const std::string& nonce) {
  return base::compact(nlohmann::json{{"kind", "huddle-answer"}, {"nonce", nonce}}) + "\n";
}

std::optional<std::string> read_key(std::string_view line) {
  auto object = object_of(line);
  if (!object) return std::nullopt;
  auto kind = object->find("kind");
  auto key = object->find("key");
  if (kind == object->end() || *kind != "huddle-key" || key == object->end() || !hex_of(*key, 64))
    return std::nullopt;
  return key->get<std::string>();
}

// The count rises under the lock together with `latest`, so a waiter in hello that sees a new
// count also sees the key that came with it.
void arrive(HomeKey& state, std::uint32_t pid, std::string key) {
  {
    std::lock_guard lock(state.arrivals_mu);
    ++state.count;
    state.latest = Key{std::move(key), pid};
  }
  state.arrived.notify_all();
}

// `bound_mu` is held throughout, so two callers cannot bind at once, and a listener that is ending
// waits until this call has either recorded a newer generation or failed.
base::Status start_server(const std::shared_ptr<HomeKey>& state,
                          const std::filesystem::path& link) {
  std::lock_guard lock(state->bound_mu);
  if (state->bound && *state->bound == link) {
    if (socket_in_place(link)) return {};
    // Someone took the socket file away: the listener hears nothing more
    // there, so it is ended and the path bound afresh.
    if (state->listen_fd >= 0) ::shutdown(state->listen_fd, SHUT_RDWR);
  }
  auto failed = [](const std::string& text) { return base::fail("the app's link socket: {}", text); };
  if (auto own = own_folder(link.parent_path()); !own) return failed(own.error());
  sockaddr_un address{};
  const auto& path = link.native();
  if (path.size() >= sizeof(address.sun_path)) return failed(std::strerror(ENAMETOOLONG));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  (void)::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(why());
  // The mode is narrowed before listen, so no connection can be made while the file still has its
  // default permissions.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    // Taken before the close, which may change errno.
    auto text = why();
    ::close(fd);
    return failed(text);
  }
  state->bound = link;
  state->listen_fd = fd;
  const auto generation = ++state->generation;
  // The thread holds its own reference to the state and closes `fd` itself when its loop ends, so
  // no one joins it or closes the descriptor for it.
  std::thread(listen_on, state, fd, generation).detach();
  return {};
}

base::Result<HelloEnd> hello(const std::shared_ptr<HomeKey>& state,
                             const std::filesystem::path& helper_socket) {
  if (auto bound = start_server(state, link_socket(helper_socket)); !bound)
    return std::unexpected(bound.error());
  std::uint64_t before = 0;
  {
    // Read before the hello goes out: a key may arrive before the helper's reply does, and it must
    // still count as new.
    std::lock_guard lock(state->arrivals_mu);
    before = state->count;
  }
  auto reply = huddle_link::ask_expecting(helper_socket, nlohmann::json{{"kind", "huddle-hello"}},
                                          timing().hello_wait, std::nullopt);
  if (!reply) return std::unexpected(reply.error());
  const nlohmann::json* ok = nullptr;
  if (reply->is_object())
    if (auto it = reply->find("ok"); it != reply->end() && it->is_boolean()) ok = &*it;
  // A reply without a boolean "ok" is taken as a helper that does not know the hello. The time is
  // stored so that ask_huddle sends plain requests for a while instead of greeting again.
  if (!ok) {
    std::lock_guard lock(state->known_mu);
    state->known = NoLink{timing().clock->monotonic()};
    return NoHuddleLink{};
  }
  if (!ok->get<bool>()) {
    auto text = reply->find("text");
    std::string said =
        text != reply->end() && text->is_string() ? text->get<std::string>() : kRefused;
    return base::fail(first_chars(said, 400));
  }
  std::unique_lock lock(state->arrivals_mu);
  const auto deadline = std::chrono::steady_clock::now() + timing().key_wait;
  // Comparing counts guards against spurious wake-ups and against an older key still in `latest`.
  // If the count was 3 before the hello, only 4 or more ends the wait early.
  state->arrived.wait_until(lock, deadline, [&] { return state->count != before; });
  if (state->count == before || !state->latest) return base::fail(kNoKey);
  Key key = *state->latest;
  // Released before `known_mu` is taken, so the two locks are never held together here.
  lock.unlock();
  std::lock_guard known(state->known_mu);
  state->known = key;
  return key;
}

// Makes at most two attempts. The first may rely on remembered state; if the socket has another
// server or the reply says a key is needed, that state is forgotten and the second attempt looks
// for a key again. Whatever the second attempt brings is returned as it is.
base::Result<nlohmann::json> ask_huddle(const std::filesystem::path& home,
                                        const nlohmann::json& request,
                                        std::chrono::milliseconds read_timeout) {
  auto state = home_key(home);
  const auto socket = front::socket_for(home);
  auto forget = [&] {
    std::lock_guard lock(state->known_mu);
    state->known = Unasked{};
  };
  auto needs_key = [](const nlohmann::json& reply) {
    if (!reply.is_object()) return false;
    auto ok = reply.find("ok");
    auto key = reply.find("key");
    return ok != reply.end() && *ok == false && key != reply.end() && *key == "needed";
  };
  for (int attempt = 0;; ++attempt) {
    Known known;
    {
      std::lock_guard lock(state->known_mu);
      known = state->known;
    }
    std::optional<Key> key;
    bool plain = false;
    // The age is cut to whole seconds: with the default of 60, 59.9 s counts as 59 and the request
    // still goes plainly, while at 60 s the helper is greeted again.
    if (auto* none = std::get_if<NoLink>(&known);
        none && std::chrono::duration_cast<std::chrono::seconds>(timing().clock->monotonic() -
                                                                 none->since) <
                    timing().no_link_for) {
      plain = true;
    } else if (auto* cached = std::get_if<Key>(&known); cached && attempt == 0) {
      key = *cached;
    } else {
      // Callers without a key queue here. The state is read again once the lock is held, because
      // the caller before may have obtained the key, and a second hello would then be needless.
      std::lock_guard asking(state->asking);
      {
        std::lock_guard lock(state->known_mu);
        if (auto* given = std::get_if<Key>(&state->known)) key = *given;
      }
      if (!key) {
        auto end = hello(state, socket);
        if (!end) return std::unexpected(end.error());
        if (auto* given = std::get_if<Key>(&*end))
          key = *given;
        else
          plain = true;
      }
    }
    base::Result<nlohmann::json> reply;
    if (key && !plain) {
      // The key goes into a copy, so `request` stays as the caller gave it for a second attempt
      // with another key.
      nlohmann::json keyed = request;
      keyed["key"] = key->key;
      reply = huddle_link::ask_expecting(socket, keyed, read_timeout, key->pid);
      if (!reply) {
        if (reply.error() == huddle_link::kOtherServer && attempt == 0) {
          forget();
          continue;
        }
        return reply;
      }
    } else {
      reply = huddle_link::ask_expecting(socket, request, read_timeout, std::nullopt);
      if (!reply) return reply;
    }
    // This also covers a plain request: a helper remembered as having no link that now asks for a
    // key is greeted on the second attempt.
    if (needs_key(*reply) && attempt == 0) {
      forget();
      continue;
    }
    return reply;
  }
}

}  // namespace huddle_key
