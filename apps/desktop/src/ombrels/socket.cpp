/*
 * Derives a home's helper socket path and probes it by connecting, with `helper_answers` taking
 * its path from `helper_socket`.
 */
#include "ombrels/socket.h"

#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.h"

namespace ombrels {

std::filesystem::path helper_socket(const std::filesystem::path& home) {
  auto path = home / "helper.sock";
  // "/helper.sock" adds 12 bytes, so a home path of 88 bytes still fits at exactly 100, and one of
  // 89 moves to /tmp.
  if (path.native().size() <= 100) return path;
  const std::string text = base::utf8::sanitize(home.native());
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return std::filesystem::path("/tmp") / fmt::format("ombrel-{}", ::getuid()) / (hex + ".sock");
}

bool helper_answers(const std::filesystem::path& home) {
  const auto path = helper_socket(home).native();
  sockaddr_un address{};
  // `>=` leaves room for the closing NUL, which the copy below includes.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Connecting is the test, as a socket file whose listener has gone still exists but refuses.
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

}  // namespace ombrels
