// sealed-server ORIGIN...: serves the sealed page shells on loopback HTTP
// with the local page server's own answers (the same bodies from the
// embedded table, headers and frame-ancestors policy, the origins given being
// the known servers), so the browser tests frame the real shells. Prints its
// port on the first line, then serves until it is ended.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "embedded/embedded.h"
#include "frame_page/frame_page.h"

int main(int argc, char** argv) {
  const embedded::Table shells(embedded::sealed());
  frame_page::Setup setup;
  const std::vector<std::string> known(argv + 1, argv + argc);
  setup.known_origins = [known] { return known; };
  setup.frame_page = shells.get(frame_page::kFramePath).value_or("");
  setup.board_page = shells.get(frame_page::kBoardPath).value_or("");
  setup.site_page = shells.get(frame_page::kSitePath).value_or("");

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "sealed-server: no loopback port to listen on\n");
    return 1;
  }
  const std::uint16_t port = ntohs(addr.sin_port);
  std::printf("%u\n", port);
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread([fd, port, &setup] {
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() <= 16383) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const std::string out = frame_page::respond(head, port, setup);
      for (std::size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }).detach();
  }
}
