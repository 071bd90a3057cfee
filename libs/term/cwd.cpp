/*
 * Finds a working folder either by asking the kernel about a process or by parsing a file URL, and
 * returns nothing unless the path is valid UTF-8.
 */
#include "term/cwd.h"

#include <unistd.h>

#include <array>

#include "base/url.h"
#include "base/utf8.h"

namespace vsl_term::cwd {

std::optional<std::string> process_cwd(std::uint32_t pid) {
  // The kernel keeps a process's working folder as the link /proc/<pid>/cwd.
  std::array<char, 4096> buf;
  std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // readlink cuts a long target without an error, so a completely filled buffer is treated as a
  // failure.
  if (n <= 0 || static_cast<std::size_t>(n) == buf.size()) return std::nullopt;
  std::string path(buf.data(), static_cast<std::size_t>(n));
  if (!base::utf8::valid(path)) return std::nullopt;
  return path;
}

std::optional<std::string> osc7_path(std::string_view text) {
  constexpr std::string_view scheme = "file://";
  if (!text.starts_with(scheme)) return std::nullopt;
  std::string_view rest = text.substr(scheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string decoded = base::percent_decode(rest.substr(slash));
  if (!base::utf8::valid(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace vsl_term::cwd
