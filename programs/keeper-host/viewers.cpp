// The life of one connection: peer check, hello, replay, registration, the
// message loop and the writer thread that drains its queue.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "keeper-host/config.h"
#include "keeper-host/host.h"
#include "keeper/dir.h"
#include "keeper/wire.h"
#include "term/stamp.h"

namespace vsl_keeper_host::host {
namespace {

constexpr std::chrono::seconds kHelloLimit{5};

Fd dup_fd(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What a viewer that connects now must learn before the live stream.
void replay(const Host& host, Outbox& tx) {
  if (host.title) tx.try_put(encode(Json{{"t", "title"}, {"title", *host.title}}));
  if (host.shell) tx.try_put(encode(*host.shell));
  if (host.progress) tx.try_put(encode(*host.progress));
  for (const auto& [number, image] : host.images) tx.try_put_kept(image);
  if (host.placements) tx.try_put(encode(*host.placements));
  if (host.exit)
    tx.try_put(encode(Json{{"t", "exit"}, {"code", *host.exit ? Json(**host.exit) : Json(nullptr)}}));
}

void handle_message(Host& host, Outbox& tx, const vsl_keeper::wire::Message& m) {
  if (m.kind == vsl_keeper::wire::kInput) {
    vsl_term::stamp::at("host-input");
    host.pane->write(m.payload);
    return;
  }
  if (m.kind != vsl_keeper::wire::kJson) return;
  nlohmann::json request = nlohmann::json::parse(m.payload, nullptr, false);
  if (!request.is_object()) return;
  auto t = codec::text_of(request, "t");
  if (t == "clip_answer") {
    if (auto n = codec::uint_of(request, "n"))
      if (auto waiter = take_clip_waiter(host, *n)) waiter->set_value(codec::text_of(request, "text"));
    return;
  }
  if (t == "resize") {
    std::lock_guard lock(host.session_mu);
    auto cols = codec::uint_of(request, "cols");
    auto rows = codec::uint_of(request, "rows");
    host.session["cols"] = cols ? Json(config::bound_cols(static_cast<std::uint16_t>(*cols))) : Json(nullptr);
    host.session["rows"] = rows ? Json(config::bound_rows(static_cast<std::uint16_t>(*rows))) : Json(nullptr);
  }
  auto value = handle_request(host, request);
  auto q = codec::uint_of(request, "q");
  if (value && q) tx.try_put(encode(Json{{"t", "r"}, {"q", *q}, {"v", std::move(*value)}}));
}

}  // namespace

bool send_to_viewer(Client& client, const Message& frame) {
  if (client.tx->try_put(frame)) return true;
  ::shutdown(client.sock.get(), SHUT_RDWR);
  return false;
}

void broadcast(std::vector<Client>& clients, const Message& frame) {
  std::erase_if(clients, [&](Client& c) { return c.viewer && !send_to_viewer(c, frame); });
}

void drop_viewer(std::vector<Client>& clients, std::uint64_t id) {
  std::erase_if(clients, [&](const Client& c) { return c.id == id; });
}

void viewer_writer(std::shared_ptr<Outbox> rx, Fd sock) {
  while (auto m = rx->pop()) {
    if (!write_all(sock.get(), **m)) break;
    if ((**m).size() > 4 && (**m)[4] == static_cast<char>(vsl_keeper::wire::kScreen))
      vsl_term::stamp::at("host-frame-out");
  }
  ::shutdown(sock.get(), SHUT_RDWR);
  // A writer that failed leaves the queue to be closed by its connection;
  // closing it here as well stops producers from filling it in vain.
  rx->close();
}

namespace {

// A connection's place in the client list and its queue, given up when the
// connection ends, however it ends.
struct Registration {
  Host& host;
  std::shared_ptr<Outbox> tx;
  std::uint64_t id = 0;
  ~Registration() {
    if (id) {
      std::lock_guard lock(host.clients_mu);
      drop_viewer(host.clients, id);
    }
    if (tx) tx->close();
  }
};

void serve(const std::shared_ptr<Host>& host, int fd, Registration& reg) {
  if (!vsl_keeper::dir::peer_is_me(fd)) return;

  // The whole hello must arrive within the limit.
  vsl_keeper::wire::UntilStream hello_stream(fd, std::chrono::steady_clock::now() + kHelloLimit);
  auto first = vsl_keeper::wire::read(hello_stream);
  if (!first || first->kind != vsl_keeper::wire::kJson) return;
  nlohmann::json hello = nlohmann::json::parse(first->payload, nullptr, false);
  if (codec::text_of(hello, "t") != "hello") return;
  bool viewer = codec::text_of(hello, "role") == "viewer";

  Fd writer_sock = dup_fd(fd);
  if (!writer_sock) return;
  auto tx = std::make_shared<Outbox>();
  tx->write_to(writer_sock.get());
  reg.tx = tx;
  try {
    std::thread(viewer_writer, tx, std::move(writer_sock)).detach();
  } catch (const std::system_error&) {
    return;
  }

  Json state = session_state_json(*host);
  {
    std::lock_guard lock(host->clients_mu);
    tx->try_put(encode(state));
    if (viewer) replay(*host, *tx);
    Fd entry_sock = dup_fd(fd);
    if (!entry_sock) return;
    reg.id = ++host->next_client;
    host->clients.push_back(Client{tx, reg.id, std::move(entry_sock), viewer});
  }
  if (viewer) host->pane->redraw();

  vsl_keeper::wire::BufferedStream stream(fd);
  while (auto m = vsl_keeper::wire::read(stream)) handle_message(*host, *tx, *m);
}

}  // namespace

void serve_viewer(const std::shared_ptr<Host>& host, Fd conn) {
  Registration reg{*host, nullptr};
  // Whatever goes wrong while serving one connection ends that connection
  // only: the session and the other viewers go on.
  try {
    serve(host, conn.get(), reg);
  } catch (const std::exception& e) {
    std::fputs(fmt::format("keeper host: connection {} ended: {}\n", reg.id, e.what()).c_str(),
               stderr);
  }
}

}  // namespace vsl_keeper_host::host
