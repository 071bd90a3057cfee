/*
 * Checks paths before they are joined to a server's origin. Both invite_path and address_at send
 * their path through inside_path, and address_at also compares the origin of the finished address
 * with the one it was given.
 */
#include "bridge/inside_path.h"

#include "base/utf8.h"
#include "server/reach.h"
#include "settings/text.h"

namespace bridge {

std::optional<std::string> inside_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxInsidePath || text[0] != '/' || text.starts_with("//"))
    return std::nullopt;
  if (text.find('\\') != std::string_view::npos || text.find("://") != std::string_view::npos)
    return std::nullopt;
  if (!base::utf8::valid(text)) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would count
    // as control characters.
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return std::nullopt;
  }
  return std::string(text);
}

std::optional<std::string> invite_path(std::string_view link) {
  auto url = base::Url::parse(vsl_settings::text::trim(link));
  if (!url) return std::nullopt;
  std::string path = url->pathname();
  if (path == "/") return std::nullopt;
  if (url->query()) path += "?" + *url->query();
  return inside_path(path);
}

std::optional<base::Url> address_at(std::string_view origin, std::string_view path) {
  auto inside = inside_path(path);
  if (!inside) return std::nullopt;
  auto url = base::Url::parse(std::string(origin) + *inside);
  // Parsing can read the joined text differently, so the origin is compared again on the result.
  if (!url || !server::same_origin(*url, origin)) return std::nullopt;
  return std::move(*url);
}

}  // namespace bridge
