// The answers the app reads on local sockets: the background service's
// answer to the front-door question and a helper's reply on its socket. A
// server thread of this process (so its peer checks pass) answers each
// connection with the input, after reading the request line.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "front/service.h"
#include "huddle_key/ask.h"

namespace {

using namespace std::chrono_literals;

struct Server {
  std::filesystem::path socket;
  std::mutex mu;
  std::string answer;

  Server() {
    char folder[] = "/tmp/socket-answers-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    socket = std::filesystem::path(folder) / "helper.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0)
      std::abort();
    std::thread([this, fd] { serve(fd); }).detach();
  }

  void serve(int fd) {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find('\n') == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string bytes;
      {
        std::lock_guard lock(mu);
        bytes = answer;
      }
      for (std::size_t at = 0; at < bytes.size();) {
        ssize_t n = ::send(c, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  {
    std::lock_guard lock(server.mu);
    server.answer.assign(reinterpret_cast<const char*>(data), size);
  }
  (void)front::ask_service(server.socket, 2s);
  auto reply = huddle_link::ask_expecting(server.socket, nlohmann::json{{"kind", "meters"}}, 2s,
                                          static_cast<std::uint32_t>(::getpid()));
  if (!reply && reply.error().empty()) std::abort();
  return 0;
}
