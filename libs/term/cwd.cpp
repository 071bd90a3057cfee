#include "term/cwd.h"

#include <unistd.h>

#include <array>

#include "base/utf8.h"

namespace vsl_term::cwd {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> process_cwd(std::uint32_t pid) {
  // The kernel keeps a process's working folder as the link /proc/<pid>/cwd.
  std::array<char, 4096> buf;
  std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) == buf.size()) return std::nullopt;
  std::string path(buf.data(), static_cast<std::size_t>(n));
  if (!base::utf8::valid(path)) return std::nullopt;
  return path;
}

std::optional<std::string> osc7_path(std::string_view text) {
  constexpr std::string_view scheme = "file://";
  if (text.size() <= 6 || !text.starts_with(scheme)) return std::nullopt;
  std::string_view rest = text.substr(scheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view path = rest.substr(slash);
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_digit(path[i + 1]), lo = hex_digit(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        decoded += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    decoded += path[i];
  }
  if (!base::utf8::valid(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace vsl_term::cwd
