/*
 * Elects one process per screen corner through a file lock and carries cards between the others
 * and that host. A post triggers the election when it is due; a host draws its own cards through
 * the engine and runs one thread per connection, while a client keeps its cards in state_.mine,
 * sends copies and has a reader thread for the events that come back. mu_ guards state_, and the
 * private methods that take a State expect it to be held. When a link is lost, the cards still in
 * mine go to a new host or to the process's own engine.
 */
#include "share/share.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/thread.h"
#include "protocol/tracker.h"
#include "share/proof.h"

namespace toast::share {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void set_timeouts(int fd, std::optional<std::chrono::milliseconds> read,
                  std::chrono::milliseconds write) {
  timeval r{}, w{};
  // 1500 ms becomes 1 s and 500000 us. Without a read limit the value stays zero, which the socket
  // takes as waiting without end.
  if (read) r.tv_sec = read->count() / 1000, r.tv_usec = (read->count() % 1000) * 1000;
  w.tv_sec = write.count() / 1000, w.tv_usec = (write.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w);
  // Frames are small and should go out at once, not wait to be joined with later ones.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Connects to 127.0.0.1:port, giving up after `wait`.
int connect_loopback(std::uint16_t port, std::chrono::milliseconds wait) {
  // Non-blocking only for the connect, so that poll can bound the wait; the flag is cleared again
  // before the descriptor is returned.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return ::close(fd), -1;
    pollfd p{fd, POLLOUT, 0};
    // A refused connect also ends the poll, so SO_ERROR has to tell whether the connection really
    // stands.
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
      return ::close(fd), -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Link 7 gets "\x017\x01" with the 7 as a digit. The closing mark keeps link 1 from matching the
// cards of link 12, and the bare first mark, as leave uses it, covers the cards of every link.
std::string prefix_of(std::uint64_t link) {
  return "\x01" + std::to_string(link) + "\x01";
}

// An idle role gives an empty corner, so callers that compare corners test for idle on their own.
std::string corner_of(const Role& r) {
  if (auto* f = std::get_if<Failed>(&r)) return f->corner;
  if (auto* h = std::get_if<Host>(&r)) return h->corner;
  if (auto* c = std::get_if<Client>(&r)) return c->corner;
  return {};
}

// What the host sends back for one client card; dropping the last copy says "Gone".
struct Writer {
  // Callbacks, dropped Reports and the serving thread can send at the same time; the lock keeps
  // their frames from mixing.
  std::mutex mu;
  // Owned, and a duplicate of the serving thread's descriptor: while any Report lives, this number
  // cannot be reused for another connection, even after serve has ended.
  int fd;
  explicit Writer(int f) : fd(f) {}
  ~Writer() { ::close(fd); }
  void send(const Msg& m) {
    std::lock_guard lock(mu);
    (void)share::send(fd, m);  // a client that went is noticed by the serving thread's reads
  }
};
// Held through a shared_ptr by the callbacks of one card, and not copyable, so the destructor
// sends exactly one Gone per posted card. After an Action, Click or Dismiss that Gone still
// follows; the client has forgotten the serial by then and skips it.
struct Report {
  Report(std::shared_ptr<Writer> l, std::uint64_t s) : link(std::move(l)), serial(s) {}
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
  ~Report() { link->send(Gone{serial, engine::letting_go_pushed()}); }
  std::shared_ptr<Writer> link;
  std::uint64_t serial;
};

// The callback owns a share of the Report, which ties the Report's life to that of the card's
// callbacks.
note::Callback sending(std::shared_ptr<Report> r, Msg m) {
  return std::make_shared<const std::function<void()>>([r, m] { r->link->send(m); });
}

}  // namespace

std::optional<std::string> Share::default_dir() {
  // XDG folders count only when absolute; the runtime folder is the user's
  // own, lives as long as the session and is made for exactly this kind of file.
  auto absolute = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v && v[0] == '/') return std::string(v);
    return std::nullopt;
  };
  std::string base;
  // The override only has to be non-empty; unlike the XDG folders it may be relative.
  if (const char* d = std::getenv("TOSTARY_SHARE_DIR"); d && *d)
    base = d;
  else if (auto run = absolute("XDG_RUNTIME_DIR"))
    base = *run + "/tostary";
  else if (auto state = absolute("XDG_STATE_HOME"))
    base = *state + "/tostary";
  else if (auto home = absolute("HOME"))
    base = *home + "/.local/state/tostary";
  else
    return std::nullopt;
  // With XDG_RUNTIME_DIR=/run/user/1000 and version 3 this gives /run/user/1000/tostary/share-v3.
  return base + "/share-v" + std::to_string(kVersion);
}

// No corner is joined here: the role starts idle, and the first post that is enabled holds the
// election.
Share::Share(engine::Engine& engine, Wake wake, Play play, std::optional<std::string> dir,
             std::chrono::milliseconds hello_time)
    : engine_(engine),
      wake_(std::move(wake)),
      play_(std::move(play)),
      dir_(std::move(dir)),
      hello_time_(hello_time) {}

Share::~Share() {
  std::lock_guard lock(mu_);
  leave(state_);
}

std::string Share::role_name() {
  std::lock_guard lock(mu_);
  // The numbers follow the order of the alternatives in Role, so a change there has to be made
  // here too.
  switch (state_.role.index()) {
    case 1:
      return "failed";
    case 2:
      return "host";
    case 3:
      return "client";
    default:
      return "idle";
  }
}

// --- election -------------------------------------------------------------------------

Role Share::elect(State& st, const std::string& corner) {
  // Taken before the attempts, so the 30 seconds that post waits after a failure count from the
  // start of the election.
  const auto now = Clock::now();
  const Role failed = Failed{corner, now};
  if (!dir_) return failed;
  std::error_code ec;
  std::filesystem::create_directories(*dir_, ec);
  if (ec) return failed;
  // The folder holds the address file with the token: it is the user's own.
  if (::chmod(dir_->c_str(), 0700) != 0) return failed;
  const std::string lock_path = *dir_ + "/" + corner + ".lock",
                    addr_path = *dir_ + "/" + corner + ".addr";
  int refusals = 0;  // handshakes that failed after connecting
  // Whoever gets the lock hosts; whoever does not says hello to the holder. Ten rounds with 40 ms
  // between them add at most 400 ms of sleep, besides the time the handshakes take.
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return failed;
    ::fchmod(fd, 0600);
    // The kernel drops this lock when its last descriptor is closed, also when the process dies,
    // so a crashed host does not keep the corner.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // host takes over the lock descriptor: it closes it on failure and keeps it in the Host role
      // on success, so it is not closed here.
      if (auto r = host(fd, corner, addr_path)) return std::move(*r);
      return failed;
    }
    // Saved first, because close may overwrite errno. Only EWOULDBLOCK means that another process
    // holds the corner.
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) return failed;
    bool connected = false;
    if (auto r = hello(st, corner, addr_path, connected)) return std::move(*r);
    // A host that is being killed can end its links before it lets go of
    // the corner, its listener still taking connections meanwhile: one
    // failed hello is waited out, and the next attempt finds the corner
    // free or its new host.
    if (connected && ++refusals > 1) return failed;
    // The holder takes the lock before it writes its address, so a missing or stale address may be
    // right by the next round.
    std::this_thread::sleep_for(40ms);
  }
  return failed;
}

std::optional<Role> Share::host(int lock_fd, const std::string& corner,
                                const std::string& addr_path) {
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  // The port stays 0, which lets the system pick a free one; getsockname then puts the chosen port
  // into the same struct.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (lfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(lfd, 16) != 0 || ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (lfd >= 0) ::close(lfd);
    ::close(lock_fd);
    return std::nullopt;
  }
  const std::uint16_t port = ntohs(a.sin_port);
  const std::string token = proof::new_token();
  // Cuts "addr" off the end and appends the process id: "x.addr" in process 812 is first written
  // as "x.addr.812".
  const std::string tmp =
      addr_path.substr(0, addr_path.size() - 4) + "addr." + std::to_string(::getpid());
  const std::string line = std::to_string(port) + " " + token + "\n";
  int tfd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = tfd >= 0 && ::fchmod(tfd, 0600) == 0 &&
                 ::write(tfd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (tfd >= 0) ::close(tfd);
  bool renamed = false;
  // rename replaces the old file in one step, so a client reading the address sees either the old
  // line or the new one, never half of one.
  for (int i = 0; written && i < 10 && !renamed; ++i) {
    renamed = ::rename(tmp.c_str(), addr_path.c_str()) == 0;
    if (!renamed) std::this_thread::sleep_for(40ms);
  }
  if (!renamed) {
    ::unlink(tmp.c_str());
    ::close(lfd);
    ::close(lock_fd);
    return std::nullopt;
  }
  // Both are shared with the detached threads, which may still use them after the Host role is
  // gone.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto links = std::make_shared<Links>();
  try {
    base::spawn_named("toast-share", [this, lfd, token, stop, links] {
      accept_loop(lfd, token, stop, links);
    }).detach();
  } catch (...) {
    ::close(lfd);
    ::close(lock_fd);
    return std::nullopt;
  }
  // The role keeps the listener only to shut it down in leave; closing it is the accept loop's
  // task.
  return Host{corner, stop, links, lock_fd, lfd, port};
}

std::optional<Role> Share::hello(State& st, const std::string& corner, const std::string& addr_path,
                                 bool& connected) {
  std::ifstream in(addr_path);
  std::string port_word, token;
  if (!(in >> port_word >> token)) return std::nullopt;
  if (port_word.starts_with('+')) port_word.erase(0, 1);
  // At most five digits, so stoul can neither throw nor overflow; "70000" gets through here and is
  // turned away by the range check.
  if (port_word.empty() || port_word.size() > 5 ||
      port_word.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long port = std::stoul(port_word);
  if (port > 65535) return std::nullopt;
  int fd = connect_loopback(static_cast<std::uint16_t>(port), 250ms);
  if (fd < 0) return std::nullopt;
  // Tells elect that something did accept the connection, so a failure from here on counts as a
  // refusal.
  connected = true;
  set_timeouts(fd, 1500ms, 1500ms);
  const std::string mine = proof::client(token);
  // Kept to check the Welcome: the host's proof must be made from this very nonce.
  const std::string nonce = mine.substr(0, mine.find(':'));
  if (!send(fd, Hello{kVersion, mine, static_cast<std::uint32_t>(::getpid()), engine_.config()}))
    return ::close(fd), std::nullopt;
  auto answer = read_msg(fd, kFirstFrameLimit);
  auto* welcome = answer ? std::get_if<Welcome>(&*answer) : nullptr;
  if (!welcome || !proof::check_host(token, nonce, welcome->proof))
    return ::close(fd), std::nullopt;
  // Events may come at any time, so reads now wait without limit. Writes stay bounded because they
  // are made while mu_ is held.
  set_timeouts(fd, std::nullopt, 1500ms);
  // The reader thread owns and closes the duplicate, and leave closes the role's own. A shutdown
  // acts on the connection behind both, so leave still wakes the reader.
  int second = ::dup(fd);
  if (second < 0) return ::close(fd), std::nullopt;
  // The reader compares this number only under mu_, which the caller of elect holds, so it cannot
  // look before the new role is stored.
  const std::uint64_t gen = st.generation + 1;
  try {
    base::spawn_named("toast-share-link", [this, gen, second] {
      read_events(gen, second);
    }).detach();
  } catch (...) {
    ::close(second);
    ::close(fd);
    return std::nullopt;
  }
  st.generation = gen;
  return Client{corner, gen, fd};
}

// Leaves the role idle but does not touch st.mine, so that rejoin can place those cards again.
// Calling it when idle or failed only resets the role.
void Share::leave(State& st) {
  Role old = std::exchange(st.role, std::monostate{});
  if (auto* h = std::get_if<Host>(&old)) {
    // Wake the accept loop first: it closes the listener only once it sees the
    // stop flag, so the listener is still ours to shut down here.
    ::shutdown(h->listen_fd, SHUT_RDWR);
    // Set before the links are locked: a serving thread either sees the flag before it registers,
    // or is already in the map and is shut down below.
    h->stop->store(true);
    {
      std::lock_guard lock(h->links->mu);
      // Only shut down, not closed: each serving thread closes its own descriptor once its read
      // fails.
      for (auto& [n, fd] : h->links->fds) ::shutdown(fd, SHUT_RDWR);
    }
    // Comes after the shutdown, so a Gone sent as these cards are dropped no longer reaches the
    // clients. They keep their cards and post them again elsewhere.
    if (engine_.close_prefix("\x01")) wake_();
    ::close(h->lock_fd);  // releases the corner
  } else if (auto* c = std::get_if<Client>(&old)) {
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
  }
}

// --- host -------------------------------------------------------------------------------

void Share::accept_loop(int lfd, std::string token, std::shared_ptr<std::atomic<bool>> stop,
                        std::shared_ptr<Links> links) {
  std::uint64_t link = 0;
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    // Checked before the result of accept, since the shutdown in leave makes accept fail. Should
    // the flag not be set yet, the short sleep below gives it time.
    if (stop->load()) {
      if (fd >= 0) ::close(fd);
      ::close(lfd);
      return;
    }
    if (fd < 0) {
      // A lasting failure, such as running out of descriptors, would otherwise spin this loop.
      std::this_thread::sleep_for(40ms);
      continue;
    }
    {
      // A bounded number of clients per host, and of strangers not yet checked.
      std::lock_guard lock(links->mu);
      if (links->fds.size() >= kMaxLinks || links->pending >= kMaxPending) {
        ::close(fd);
        continue;
      }
      // Counted before the thread starts, so a burst of connections cannot slip past the limit.
      // serve takes it back, or the handler below when no thread starts.
      ++links->pending;
    }
    // Numbers start at 1 and are not reused, so the cards of a link that ended do not mix with
    // those of a later one.
    const std::uint64_t n = ++link;
    try {
      base::spawn_named("toast-share-link", [this, fd, n, token, stop, links] {
        serve(fd, n, token, stop, links);
      }).detach();
    } catch (...) {
      ::close(fd);
      std::lock_guard lock(links->mu);
      --links->pending;
    }
  }
}

void Share::serve(int fd, std::uint64_t link, const std::string& token,
                  std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Links> links) {
  // This limit restarts with each read, so a peer sending byte by byte could stretch it; the
  // deadline passed to read_msg bounds the whole frame.
  set_timeouts(fd, 1500ms, 1500ms);
  // Only a small first frame, in a bounded time, is read before the token is checked.
  auto first = read_msg(fd, kFirstFrameLimit, Clock::now() + hello_time_);
  {
    std::lock_guard lock(links->mu);
    --links->pending;
  }
  auto* h = first ? std::get_if<Hello>(&*first) : nullptr;
  std::optional<std::string> nonce;
  if (h && h->version == kVersion) nonce = proof::check_client(token, h->token);
  if (!nonce) {
    ::close(fd);
    return;
  }
  set_timeouts(fd, std::nullopt, 1500ms);
  int wfd = ::dup(fd);
  if (wfd < 0) return (void)::close(fd);
  auto writer = std::make_shared<Writer>(wfd);
  {
    std::lock_guard lock(links->mu);
    // Check, Welcome and registration happen under one lock, so leave cannot pass between them and
    // miss this connection. On return the Writer closes its duplicate.
    if (stop->load() || !share::send(wfd, Welcome{proof::host(token, *nonce)})) {
      ::close(fd);
      return;
    }
    links->fds[link] = fd;
  }
  const std::string prefix = prefix_of(link);
  // Configure swaps in a new object instead of changing this one, so cards that share the old look
  // are not altered under the engine.
  auto look = std::make_shared<const config::Config>(h->look);
  for (;;) {
    auto msg = read_msg(fd);
    // Reached when the client closes or sends a bad frame, and when leave shuts the link down.
    if (!msg) break;
    if (auto* p = std::get_if<Post>(&*msg)) {
      const PostMsg& m = p->post;
      auto report = std::make_shared<Report>(writer, m.serial);
      note::Note n;
      n.id = prefix + m.id;
      n.title = m.title, n.body = m.body;
      n.kind = static_cast<note::Kind>(m.kind);
      n.sticky = m.sticky;
      n.accent = m.accent;
      n.timeout = std::chrono::milliseconds(m.ms_left);
      // The client has already played the sound in its own post.
      n.silent = true;
      // The index sent back is the position in the client's own list, so the order must be kept.
      // An action nobody listens to gets no callback.
      for (std::size_t i = 0; i < m.actions.size(); ++i)
        n.actions.push_back({m.actions[i].first,
                             m.actions[i].second
                                 ? sending(report, Action{m.serial, static_cast<std::uint8_t>(i)})
                                 : nullptr});
      if (m.clickable) n.on_click = sending(report, Click{m.serial});
      n.on_dismiss = sending(report, Dismiss{m.serial});
      if (m.thumbnail)
        n.thumbnail =
            note::Image::make(m.thumbnail->width, m.thumbnail->height, m.thumbnail->pixels);
      // Drops this thread's share, so that only the callbacks hold the Report and Gone is sent
      // when the card lets go of them.
      report.reset();
      if (engine_.post_shared(std::move(n), look, m.confetti, Clock::now())) wake_();
    } else if (auto* c = std::get_if<Close>(&*msg)) {
      // The prefix confines a client to its own cards, even when two clients use the same id.
      if (engine_.close(prefix + c->id)) wake_();
    } else if (std::holds_alternative<DismissAll>(*msg)) {
      if (engine_.dismiss_prefix(prefix)) wake_();
    } else if (auto* cf = std::get_if<Configure>(&*msg)) {
      look = std::make_shared<const config::Config>(cf->look);
      if (engine_.restyle_prefix(prefix, look)) wake_();
    }
  }
  {
    std::lock_guard lock(links->mu);
    // Removed before fd is closed; otherwise leave could shut down an unrelated descriptor that
    // got the same number.
    links->fds.erase(link);
  }
  if (engine_.close_prefix(prefix)) wake_();
  ::close(fd);
}

// --- client -----------------------------------------------------------------------------

std::optional<PostMsg> Share::post_msg(const Mine& r, engine::Instant now) const {
  PostMsg p;
  // A card without a deadline is sticky and goes out with ms_left 0. One whose time is up is not
  // sent.
  if (r.deadline) {
    const auto left = std::max(*r.deadline - now, engine::Instant::duration::zero());
    if (left == engine::Instant::duration::zero()) return std::nullopt;
    // With 400 us left the cast gives 0, which would read as no timeout given, so at least 1 ms is
    // sent.
    p.ms_left = std::max<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 1);
  }
  p.serial = r.serial, p.id = r.id, p.confetti = r.confetti;
  const note::Note& n = r.note;
  p.title = n.title, p.body = n.body, p.kind = static_cast<std::uint8_t>(n.kind),
  p.accent = n.accent;
  p.sticky = n.sticky;
  // Only the existence of callbacks crosses the link; the functions stay in Mine and run in
  // read_events.
  p.clickable = static_cast<bool>(n.on_click);
  for (const auto& a : n.actions) p.actions.emplace_back(a.label, static_cast<bool>(a.run));
  // 0x3F00000 is 63 MiB, which leaves 1 MiB of the 64 MiB frame limit for the rest. A larger
  // picture is left out and the card goes without it.
  if (n.thumbnail && n.thumbnail->pixels().size() <= 0x3F00000)
    p.thumbnail =
        PostMsg::Thumb{n.thumbnail->width(), n.thumbnail->height(), n.thumbnail->pixels()};
  return p;
}

void Share::play_for(const note::Note& n, const note::Options& o) {
  if (n.silent || !o.sound) return;
  // Actions count before the kind: an Error with a button gets 2, a plain Error 1 and a plain
  // Success 0.
  const std::uint8_t index = !n.actions.empty() || n.kind == note::Kind::Warn ? 2
                             : n.kind == note::Kind::Error                    ? 1
                                                                              : 0;
  if (auto b = sound::sound_bytes(index, o.volume)) play_(*b);
}

void Share::post(note::Note note) {
  const note::Options o = engine_.options();
  if (!o.enabled) return;
  std::unique_lock lock(mu_);
  State& st = state_;
  // Stays true for an idle role and for any role in another corner. A failure in the same corner
  // is retried after 30 whole seconds, so 29.9 s is still too early; a working role there is kept.
  bool due = true;
  if (auto* f = std::get_if<Failed>(&st.role); f && f->corner == o.corner)
    due = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - f->at).count() >= 30;
  else if (!std::holds_alternative<std::monostate>(st.role) && corner_of(st.role) == o.corner)
    due = false;
  if (due) {
    leave(st);
    st.role = elect(st, o.corner);
  }
  if (!std::holds_alternative<Client>(st.role)) {
    // As host or after a failure the card goes to the process's own engine, which is called
    // without mu_.
    lock.unlock();
    auto out = engine_.post(std::move(note), Clock::now());
    if (out.sound)
      if (auto b = sound::sound_bytes(*out.sound, out.volume)) play_(*b);
    if (out.posted) wake_();
    return;
  }
  auto cleaned = note::clean(std::move(note));
  if (!cleaned) return;
  // The literal is split because "\x02a" would be read as one hexadecimal escape. The number gives
  // each unnamed card its own id, so none replaces another.
  if (cleaned->id.empty())
    cleaned->id =
        "\x02"
        "auto-" +
        std::to_string(++st.last_auto);
  play_for(*cleaned, o);
  Mine r;
  // A replacement gets a new serial too, so a late event about the card it replaced finds nothing
  // in mine.
  r.serial = ++st.last_serial;
  const auto now = Clock::now();
  if (!cleaned->sticky)
    r.deadline =
        now + (cleaned->timeout != note::Duration::zero() ? cleaned->timeout
                                                          : note::default_timeout(*cleaned));
  r.confetti = cleaned->kind == note::Kind::Success && o.confetti;
  r.id = cleaned->id;
  r.note = std::move(*cleaned);
  auto msg = post_msg(r, now);
  // Holds the replaced card until the function returns, after the unlock, so whatever its
  // callbacks own is not destroyed under mu_.
  std::optional<Mine> old;
  auto same =
      std::find_if(st.mine.begin(), st.mine.end(), [&](const Mine& m) { return m.id == r.id; });
  if (same != st.mine.end())
    old = std::exchange(*same, std::move(r));
  else
    st.mine.push_back(std::move(r));
  // The card is already in mine, so if the send fails, lost_now places it again along with the
  // others.
  if (msg && !send(std::get<Client>(st.role).fd, Post{*msg})) lost_now(st);
  lock.unlock();
}

void Share::close(const std::string& id) {
  std::optional<Mine> gone;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(state_.mine.begin(), state_.mine.end(),
                           [&](const Mine& m) { return m.id == id; });
    if (it != state_.mine.end()) {
      // Moved out so that the note is destroyed after the lock is released.
      gone = std::move(*it);
      state_.mine.erase(it);
      if (auto* c = std::get_if<Client>(&state_.role); c && !send(c->fd, Close{id}))
        lost_now(state_);
    }
  }
  gone.reset();
  // Asked as well, since the card may be in this process's own engine, as after a fallback.
  if (engine_.close(id)) wake_();
}

void Share::dismiss_all() {
  {
    std::lock_guard lock(mu_);
    // The cards stay in mine; read_events removes each one, and runs its callback, when the host
    // reports it.
    if (auto* c = std::get_if<Client>(&state_.role);
        c && !state_.mine.empty() && !send(c->fd, DismissAll{}))
      lost_now(state_);
  }
  if (engine_.dismiss_own()) wake_();
}

bool Share::configure(const config::Config& config) {
  // A configuration the engine does not take up is not sent. The host gets what the engine now
  // holds, not the argument.
  if (!engine_.configure(config)) return false;
  std::lock_guard lock(mu_);
  if (auto* c = std::get_if<Client>(&state_.role); c && !send(c->fd, Configure{engine_.config()}))
    lost_now(state_);
  return true;
}

bool Share::set_options(const note::Options& options) {
  const note::Options o = options.normalized();
  bool kept;
  {
    std::lock_guard lock(mu_);
    // An idle role has nothing to leave, and one in the same corner can stay. Turning cards off or
    // moving the corner ends the role.
    kept = o.enabled && (std::holds_alternative<std::monostate>(state_.role) ||
                         corner_of(state_.role) == o.corner);
    if (!kept) leave(state_);
  }
  const bool changed = engine_.set_options(o);
  // Declared outside the lock's block, so the cards are destroyed after mu_ is released.
  std::vector<Mine> dropped;
  {
    std::lock_guard lock(mu_);
    // Turned off, the cards are dropped; in a new corner they move along. With no cards the role
    // stays idle until the next post.
    if (!kept) {
      if (!o.enabled)
        dropped = std::exchange(state_.mine, {});
      else if (!state_.mine.empty())
        rejoin(state_, o.corner);
    }
  }
  return changed;
}

void Share::read_events(std::uint64_t g, int fd) {
  for (;;) {
    auto msg = read_msg(fd);
    if (!msg) break;
    std::uint64_t serial = 0;
    if (auto* a = std::get_if<Action>(&*msg))
      serial = a->serial;
    else if (auto* c = std::get_if<Click>(&*msg))
      serial = c->serial;
    else if (auto* d = std::get_if<Dismiss>(&*msg))
      serial = d->serial;
    else if (auto* gone = std::get_if<Gone>(&*msg))
      serial = gone->serial;
    else
      continue;
    std::optional<Mine> r;
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(state_.mine.begin(), state_.mine.end(),
                             [&](const Mine& m) { return m.serial == serial; });
      // Already closed, replaced or reported, so there is nothing left to tell.
      if (it == state_.mine.end()) continue;
      // Taken out before any callback runs, so a card is reported once and the callback may itself
      // post or close without meeting a held lock.
      r = std::move(*it);
      state_.mine.erase(it);
    }
    if (auto* gone = std::get_if<Gone>(&*msg); gone && gone->pushed) {
      // Let go as the process's own stack lets go of a card another post pushed out.
      protocol::doing::Reset pushing({protocol::Doing::What::Posting, 0});
      r.reset();
      continue;
    }
    note::Callback cb;
    // The index comes from the host, so it is checked against the card's own actions. For a plain
    // Gone no branch applies and the card is simply let go.
    if (auto* a = std::get_if<Action>(&*msg))
      cb = a->index < r->note.actions.size() ? r->note.actions[a->index].run : nullptr;
    else if (std::holds_alternative<Click>(*msg))
      cb = r->note.on_click;
    else if (std::holds_alternative<Dismiss>(*msg))
      cb = r->note.on_dismiss;
    if (cb) engine::run_callback(cb, engine_.config().log_prefix());
  }
  {
    std::lock_guard lock(mu_);
    // A different role or generation means that the share has already moved on, and this thread
    // only has its descriptor to close.
    if (auto* c = std::get_if<Client>(&state_.role); c && c->generation == g) {
      // Copied because leave destroys the Client that c points to.
      const std::string corner = c->corner;
      leave(state_);
      if (engine_.options().enabled && !state_.mine.empty()) rejoin(state_, corner);
    }
  }
  ::close(fd);
}

void Share::lost_now(State& st) {
  // Idle means that the role has already been left, so there is no corner to return to.
  if (std::holds_alternative<std::monostate>(st.role)) return;
  const std::string corner = corner_of(st.role);
  leave(st);
  rejoin(st, corner);
}

void Share::rejoin(State& st, const std::string& corner) {
  leave(st);
  st.role = elect(st, corner);
  // Read after the election, which may have slept or waited, so that cards which ran out meanwhile
  // are removed.
  const auto now = Clock::now();
  std::erase_if(st.mine, [&](const Mine& m) { return m.deadline && *m.deadline <= now; });
  if (auto* c = std::get_if<Client>(&st.role)) {
    bool ok = true;
    for (const Mine& m : st.mine)
      if (auto p = post_msg(m, now); p && !send(c->fd, Post{*p})) {
        // Stops at the first failed send; the whole set then falls to the own engine, and Failed
        // keeps post from a new election for 30 seconds.
        ok = false;
        break;
      }
    if (ok) return;
    leave(st);
    st.role = Failed{corner, now};
  }
  // Also the way for a process that has just become host. mine is emptied because the engine owns
  // the cards from here, and the engine's answer is ignored so that no sound plays twice.
  for (Mine& m : std::exchange(st.mine, {})) {
    // A card given 5 s that has used 3 is shown for another 2. The floor of 1 ms keeps the timeout
    // from being zero, which would stand for the default.
    if (m.deadline) m.note.timeout = std::max<note::Duration>(*m.deadline - now, 1ms);
    (void)engine_.post(std::move(m.note), now);
  }
  wake_();
}

}  // namespace toast::share
