/*
 * Runs the local HTTPS server that hands out the three sealed-frame pages. `start` takes a port,
 * makes the certificate for it and gives both to a detached thread running `serve`, which passes
 * each request head to `respond` and sends back the bytes that `plain` puts together. The origin
 * is published last, once that thread exists, so a reader of `origin` never sees the address of a
 * server that failed to start. The set-up is handed to the thread and must not be changed
 * afterwards.
 */
#include "frame_page/frame_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/ssl.h>

#include "frame_page/loop.h"

namespace frame_page {
namespace {

// The first successful start sets the origin for good. The string is never freed or changed, so
// `origin` can copy it from any thread without a lock.
std::once_flag origin_once;
std::atomic<const std::string*> origin_text{nullptr};

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// `lower` must already be in lower case, as only `s` is folded. Folding covers ASCII letters alone
// and ignores the process locale.
bool equals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The Host header's value, trimmed; nullopt when the head has none.
std::optional<std::string_view> host_of(std::string_view head) {
  // The request line is skipped, so a "host:" inside it is never taken for a header.
  auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line may have no newline. Without the npos case, npos + 1 would wrap to 0 and the
    // same line would be read forever.
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (trim(line).empty()) break;  // the end of the head
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The first Host line decides; a later one is not looked at.
    if (equals_lower(trim(line.substr(0, colon)), "host")) return trim(line.substr(colon + 1));
  }
  return std::nullopt;
}

// An origin that could end, split or extend a header never enters the policy.
bool fit_for_policy(std::string_view origin) {
  return !origin.empty() && origin.find_first_of("\n\r ,;") == std::string_view::npos;
}

// Unfit origins are dropped one by one and the rest are kept. If none remains the list is 'none',
// which lets no page frame the answer, so an empty list closes the pages rather than opening them.
std::string policy(const std::vector<std::string>& known) {
  std::string list;
  for (const auto& o : known) {
    if (!fit_for_policy(o)) continue;
    if (!list.empty()) list += ' ';
    list += o;
  }
  return "frame-ancestors " + (list.empty() ? std::string("'none'") : list);
}

// A listening socket on 127.0.0.1:port and the port it holds (the one the
// system chose when `port` is 0), or a socket of -1 when the port is taken.
std::pair<int, std::uint16_t> listen_on(std::uint16_t port) {
  // Non-blocking, because `serve` accepts until the queue is empty and must then get an error back
  // instead of stalling its only thread. Close-on-exec keeps programs the app launches from
  // holding the port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {-1, 0};
  // Connections of an earlier run linger in TIME-WAIT for a minute; they
  // must not push a restarted app off its port. A port another program
  // listens on stays taken all the same.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // `getsockname` overwrites `addr` with the bound address, which is how a requested port of 0
  // turns into the real number returned below.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ::close(fd);
    return {-1, 0};
  }
  return {fd, ntohs(addr.sin_port)};
}

}  // namespace

// `content_length` is separate from `body` so that an answer to HEAD can announce the page's size
// and send none of it: 37 for a page of 37 bytes, with an empty body. Header values are written as
// given, so callers must keep line breaks out of them.
std::string plain(int status, std::string_view reason,
                  const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view body, std::size_t content_length) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: {}\r\n",
                                status, reason, content_length);
  for (const auto& [name, value] : headers) out += fmt::format("{}: {}\r\n", name, value);
  out += "\r\n";
  out += body;
  return out;
}

std::string respond(std::string_view head, std::uint16_t port, const Setup& setup) {
  // The head may be cut short or empty. A missing line end or space makes `substr` take all that
  // is left, so an empty head yields an empty method and path and ends in the 404.
  const std::string_view request_line = head.substr(0, head.find("\r\n"));
  const auto sp = request_line.find(' ');
  const std::string_view method = request_line.substr(0, sp);
  std::string_view target;
  if (sp != std::string_view::npos) {
    target = request_line.substr(sp + 1);
    target = target.substr(0, target.find(' '));
  }
  // The query plays no part in the choice: "/sealed-board.html?piece=7" gives the board page.
  const std::string_view path = target.substr(0, target.find('?'));
  const auto host = host_of(head);

  const std::string* page = path == kFramePath   ? &setup.frame_page
                            : path == kBoardPath ? &setup.board_page
                            : path == kSitePath  ? &setup.site_page
                                                 : nullptr;
  const bool head_only = method == "HEAD";
  // The Host must match address and port exactly, so "localhost" with the right port is refused,
  // and so is a head with no Host, since an empty optional equals no string. Methods are
  // case-sensitive: "get" is refused.
  if (!page || !(method == "GET" || head_only) || host != fmt::format("127.0.0.1:{}", port))
    return plain(404, "Not Found", {}, {}, 0);

  // Asked only for requests that get a page, and on the server's one thread: the callback must
  // bear being called from there, and a slow one holds up every connection.
  const auto known = setup.known_origins ? setup.known_origins() : std::vector<std::string>{};
  return plain(
      200, "OK",
      {{"Content-Type", "text/html; charset=utf-8"},
       {"Content-Security-Policy", policy(known)},
       {"X-Content-Type-Options", "nosniff"},
       {"Referrer-Policy", "no-referrer"},
       {"Cache-Control", "no-store"},
       {"Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=(), usb=()"},
       {"Document-Isolation-Policy", "isolate-and-credentialless"}},
      head_only ? std::string_view{} : std::string_view(*page), page->size());
}

void start(Setup setup) {
  // Reads `setup` by reference, so it may be used only until `setup` is moved into `kept`; later
  // lines go through `kept->log`.
  auto log = [&](const std::string& line) {
    if (setup.log) setup.log(line);
  };
  int listener = -1;
  std::uint16_t port = 0;
  for (const auto p : setup.ports) {
    if (std::tie(listener, port) = listen_on(p); listener >= 0) break;
  }
  if (listener < 0) {
    log(fmt::format("sealed frame: none of the ports [{}] was free; live pieces use the server's own page",
                    fmt::join(setup.ports, ", ")));
    return;
  }
  // Comes after listening because the certificate step needs the port really taken, which for a 0
  // in the list is known only now. Clients that connect meanwhile wait in the system's queue.
  auto config = tls::make(port, setup.pin);
  if (!config) {
    log(fmt::format(
        "sealed frame: could not make its certificate ({}); live pieces use the server's own page",
        config.error()));
    ::close(listener);
    return;
  }
  // The set-up lives as long as the process, as does the thread that reads it.
  const Setup* kept = new Setup(std::move(setup));
  try {
    // `serve` never returns, so there is nothing to join.
    std::thread(serve, listener, std::move(config->ctx), port, kept).detach();
  } catch (const std::system_error& e) {
    if (kept->log)
      kept->log(fmt::format(
          "sealed frame: its server could not start ({}); live pieces use the server's own page",
          e.what()));
    // The thread was never created, so nothing else reads `kept` and it can be freed here.
    delete kept;
    ::close(listener);
    return;
  }
  std::call_once(origin_once, [&] {
    origin_text.store(new std::string(fmt::format("https://127.0.0.1:{}", port)));
  });
  if (kept->log)
    kept->log(fmt::format("sealed frame: its page is served at {}{}", *origin(), kFramePath));
}

std::optional<std::string> origin() {
  if (const std::string* o = origin_text.load()) return *o;
  return std::nullopt;
}

}  // namespace frame_page
