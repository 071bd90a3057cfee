/*
 * Connects to a keeper host over a Unix socket, agrees on the protocol in a hello exchange, then
 * splits the work: callers write frames under a lock while one detached thread reads. That thread
 * passes screen frames and events to the handler and matches each reply to its blocked caller by
 * the number q. The table of waiting calls is shared by pointer, so the thread may outlive the
 * connection object. Shutting the socket down ends the reading, which wakes the calls still
 * waiting and hands the handler Closed.
 */
#include "keeper/client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/thread.h"
#include "keeper/dir.h"
#include "keeper/wire.h"

namespace vsl_keeper::client {
namespace {

constexpr std::uint64_t kProto = 1;

// Closes the descriptors it holds unless released.
struct Fds {
  // Storing -1 in an entry is how connect gives a descriptor away to its new owner.
  int fd[3] = {-1, -1, -1};
  ~Fds() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

// A time-out of `wait` (0: none) on the socket's reads or, for `option`
// SO_SNDTIMEO, on its writes and its connect: a connect to a listener whose
// queue is full waits that long and no longer.
Status set_timeout(int fd, int option, std::chrono::milliseconds wait) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  // Only the rest below a second goes here: 1500 ms becomes 1 s and 500000 µs.
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail_sys(errno);
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n =
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);  // a gone host must not end the app
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_sys(errno);
    }
    if (n == 0) return fail(Category::WriteZero, "keeper: the socket took no bytes");
    // A send may take only part of the bytes; the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status within_limit(std::size_t payload) {
  // One byte besides the payload counts towards the limit, so the largest payload is kMaxLen - 1.
  if (payload + 1 > wire::kMaxLen)
    return fail(Category::InvalidInput,
                fmt::format("keeper: a message of {} bytes is over the 256 MiB limit", payload));
  return {};
}

}  // namespace

// Takes ownership of both descriptors; the destructor closes them.
Conn::Conn(int sock, int writer, nlohmann::json hello, Limits limits)
    : hello_(std::move(hello)), writer_(writer), sock_(sock), limits_(limits) {}

// The shutdown acts on the connection itself, so the reader thread, blocked on its own duplicate,
// sees the end and leaves. Closing these two descriptors alone would not wake it.
Conn::~Conn() {
  ::shutdown(sock_, SHUT_RDWR);
  ::close(sock_);
  ::close(writer_);
}

Result<std::shared_ptr<Conn>> Conn::connect(const std::filesystem::path& socket,
                                            std::string_view role, std::string_view client,
                                            Handler handler, Limits limits) {
  Fds fds;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = socket.native();
  // The terminating zero must fit as well, hence >=; the copy below includes it.
  if (p.size() >= sizeof addr.sun_path) return fail_sys(ENAMETOOLONG);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);

  int& sock = fds.fd[0];
  sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return fail_sys(errno);
  // The connect, the hello and the host's answer share one bound: a socket
  // whose host does not take connections, or takes them and says nothing
  // or trickles, costs its caller that long at most.
  const auto deadline = std::chrono::steady_clock::now() + limits.hello;
  if (auto ok = set_timeout(sock, SO_SNDTIMEO, limits.hello); !ok)
    return std::unexpected(ok.error());
  while (::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EAGAIN || errno == EINPROGRESS)
      return fail(Category::TimedOut, "keeper: the socket's host did not take the connection");
    if (errno != EINTR) return fail_sys(errno);
  }
  // Checked before the hello, so another user's host is sent nothing.
  if (!dir::peer_is_me(sock))
    return fail(Category::PermissionDenied, "keeper: the socket's host is another user's");

  nlohmann::json hello = {{"t", "hello"}, {"proto", kProto}, {"role", role}, {"client", client}};
  if (auto ok = write_all(sock, wire::encode_json(hello)); !ok) return std::unexpected(ok.error());

  wire::UntilStream answer_stream(sock, deadline);
  auto frame = wire::read(answer_stream);
  if (!frame) return std::unexpected(frame.error());
  auto answer = wire::json(frame->kind, frame->payload);
  if (!answer) return std::unexpected(answer.error());
  auto t = answer->find("t");
  if (!answer->is_object() || t == answer->end() || *t != "hello")
    return fail(Category::InvalidData, "keeper: no hello");
  // A missing or non-numeric min counts as 1, which this side meets; a min of 2 would be refused
  // as Unsupported.
  std::uint64_t min = 1;
  if (auto m = answer->find("min"); m != answer->end() && m->is_number_unsigned())
    min = m->get<std::uint64_t>();
  if (min > kProto)
    return fail(Category::Unsupported,
                fmt::format("keeper: the host needs protocol {}, this is {}", min, kProto));
  // The bound was for the handshake only. From here a write may block for as long as the host does
  // not read.
  if (auto ok = set_timeout(sock, SO_SNDTIMEO, std::chrono::milliseconds(0)); !ok)
    return std::unexpected(ok.error());

  int& reader = fds.fd[1];
  int& writer = fds.fd[2];
  // Reader and writer get duplicates so that each owner closes its own number. Were the number
  // shared, closing it in the destructor could let it be reused while the reader still reads from
  // it.
  reader = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
  if (reader < 0) return fail_sys(errno);
  writer = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
  if (writer < 0) return fail_sys(errno);

  std::shared_ptr<Conn> conn(new Conn(sock, writer, std::move(*answer), limits));
  int reader_fd = reader;
  try {
    // The thread captures the slot table but not the connection, so it does not keep the
    // connection alive and the destructor can still run and end it.
    base::spawn_named("vsl-keeper-read", [reader_fd,
                                          handler = std::make_shared<Handler>(std::move(handler)),
                                          waiting = conn->waiting_]() mutable {
      read_loop(reader_fd, std::move(*handler), std::move(waiting));
    }).detach();
  } catch (const std::system_error& e) {
    // The reader entry keeps its number, so Fds closes it: no thread has taken it over.
    sock = writer = -1;  // now owned by `conn`, which closes them
    return fail_sys(e.code().value());
  }
  sock = reader = writer = -1;  // owned by `conn` and the reader thread
  return conn;
}

// The handler runs on this thread. A call made from inside it would get no answer, since nobody
// reads meanwhile, and would wait out its whole limit.
void Conn::read_loop(int fd, Handler handler, std::shared_ptr<Waiting> waiting) {
  for (;;) {
    auto m = wire::read(fd);
    if (!m) break;
    if (m->kind == wire::kScreen) {
      handler(Frame{std::move(m->payload)});
      continue;
    }
    if (m->kind != wire::kJson) continue;
    auto value = wire::json(m->kind, m->payload);
    if (!value) continue;
    auto t = value->is_object() ? value->find("t") : value->end();
    // JSON that is not an object also lands here and goes to the handler as an event.
    if (t == value->end() || *t != "r") {
      handler(Json{std::move(*value)});
      continue;
    }
    auto q = value->find("q");
    if (q == value->end() || !q->is_number_unsigned()) continue;
    std::shared_ptr<Slot> slot;
    {
      // The slot leaves the table under the table's lock and is filled under its own; the two
      // locks are not nested, here or in call.
      std::lock_guard lock(waiting->mu);
      auto it = waiting->slots.find(q->get<std::uint64_t>());
      if (it == waiting->slots.end()) continue;  // a late answer: its call has given up
      slot = std::move(it->second);
      waiting->slots.erase(it);
    }
    auto v = value->find("v");
    {
      std::lock_guard lock(slot->mu);
      // A reply without v still counts as an answer: its caller gets JSON null.
      slot->value = v == value->end() ? nlohmann::json() : std::move(*v);
    }
    slot->cv.notify_all();
  }

  std::map<std::uint64_t, std::shared_ptr<Slot>> dropped;
  {
    std::lock_guard lock(waiting->mu);
    // Emptied in one step, so the table is not locked while the slots are marked and their callers
    // woken.
    dropped.swap(waiting->slots);
  }
  for (auto& [q, slot] : dropped) {
    {
      std::lock_guard lock(slot->mu);
      slot->dropped = true;
    }
    slot->cv.notify_all();
  }
  handler(Closed{});
  ::close(fd);
}

Result<nlohmann::json> Conn::call(nlohmann::json request) {
  if (!request.is_object())
    return fail(Category::InvalidInput, "keeper: a request must be a JSON object");
  std::uint64_t q = next_q_.fetch_add(1);
  // Replaces a q the caller may have set; the counter gives concurrent calls different numbers.
  request["q"] = q;
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(waiting_->mu);
    // Entered before sending, because the answer can arrive before send returns and would then be
    // discarded as late.
    waiting_->slots[q] = slot;
  }
  auto forget = [&] {
    std::lock_guard lock(waiting_->mu);
    if (auto it = waiting_->slots.find(q); it != waiting_->slots.end() && it->second == slot)
      waiting_->slots.erase(it);
  };
  if (auto sent = send(request); !sent) {
    forget();
    return std::unexpected(sent.error());
  }
  std::unique_lock lock(slot->mu);
  // The condition is tested before the first sleep, so an answer that came during the send is not
  // missed. A dropped connection ends the wait early but gives the same TimedOut error.
  slot->cv.wait_for(lock, limits_.answer, [&] { return slot->value.has_value() || slot->dropped; });
  if (slot->value) return std::move(*slot->value);
  // Released before forget takes the table's lock. A reader that already took the slot out holds
  // its own reference and fills it unread.
  lock.unlock();
  forget();
  return fail(Category::TimedOut, "keeper: no answer");
}

Status Conn::write_frame(const std::string& frame) {
  // Held for the whole frame, since write_all may need several sends and another thread's bytes
  // between them would break the framing.
  std::lock_guard lock(writer_mu_);
  return write_all(writer_, frame);
}

Status Conn::send(const nlohmann::json& value) {
  std::string frame = wire::encode_json(value);
  // The encoded frame has five bytes besides the payload: a frame of 105 bytes is checked as 100.
  if (auto ok = within_limit(frame.size() - 5); !ok) return ok;
  return write_frame(frame);
}

Status Conn::input(std::string_view bytes) {
  if (auto ok = within_limit(bytes.size()); !ok) return ok;
  return write_frame(wire::encode(wire::kInput, bytes));
}

// Closes no descriptor: the reader ends and reports Closed, while the numbers stay valid until the
// destructor. Later sends fail.
void Conn::detach() {
  ::shutdown(sock_, SHUT_RDWR);
}

}  // namespace vsl_keeper::client
