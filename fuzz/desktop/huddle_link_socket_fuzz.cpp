// The huddle link socket: the app's own listener takes the input as what a
// local process sends on one connection (challenges, then a key). Whatever it
// sends, the listener answers only challenges and "ok", and keeps a key only
// as 64 hexadecimal digits.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "huddle_key/key.h"

namespace {

struct Link {
  std::filesystem::path socket;
  std::shared_ptr<huddle_key::HomeKey> state = std::make_shared<huddle_key::HomeKey>();

  Link() {
    char folder[] = "/tmp/huddle-link-fuzz-XXXXXX";
    if (!::mkdtemp(folder)) std::abort();
    socket = std::filesystem::path(folder) / "app.sock";
    if (!huddle_key::start_server(state, socket)) std::abort();
  }
};

bool hex64(const std::string& key) {
  if (key.size() != 64) return false;
  for (char c : key)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Link link;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, link.socket.c_str());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    std::abort();
  for (std::size_t at = 0; at < size;) {
    ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);

  // Every line back is an answer to a challenge or the last "ok".
  for (std::size_t start = 0; start < answer.size();) {
    auto end = answer.find('\n', start);
    if (end == std::string::npos) std::abort();
    std::string_view line(answer.data() + start, end - start);
    if (line != "ok" && !line.starts_with("{\"kind\":\"huddle-answer\",\"nonce\":\"")) std::abort();
    start = end + 1;
  }
  std::lock_guard lock(link.state->arrivals_mu);
  if (link.state->latest && !hex64(link.state->latest->key)) std::abort();
  return 0;
}
