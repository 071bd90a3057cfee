#include "term_links/plain.h"

#include <utf8proc.h>

#include <vector>

#include "term/links.h"
#include "vt/unicode.h"

namespace term_links {

namespace {

// The line's characters one per column, as the terminal's own link finder
// reads a row: a wide character takes two columns (the second a 0), a
// character of no width none.
std::vector<std::uint32_t> columns(std::string_view line) {
  std::vector<std::uint32_t> out;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(line.data());
  auto left = static_cast<utf8proc_ssize_t>(line.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    p += n;
    left -= n;
    const int w = vt::char_width(static_cast<char32_t>(cp));
    if (w <= 0) continue;
    out.push_back(static_cast<std::uint32_t>(cp));
    if (w == 2) out.push_back(0);
  }
  return out;
}

}  // namespace

nlohmann::json plain_app_link(std::string_view screen, std::uint16_t row, std::uint16_t col) {
  std::string_view rest = screen;
  for (std::uint16_t r = 0; r < row; ++r) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) return nullptr;
    rest.remove_prefix(nl + 1);
  }
  for (auto& link : vsl_term::links::find_app_links(columns(rest.substr(0, rest.find('\n')))))
    if (link.start <= col && col < link.end)
      return {{"url", std::move(link.url)},
              {"row", row},
              {"x0", static_cast<std::uint16_t>(link.start)},
              {"x1", static_cast<std::uint16_t>(link.end)}};
  return nullptr;
}

nlohmann::json link_json(const std::optional<vsl_term::engine::Link>& link) {
  if (!link) return nullptr;
  return {{"url", link->url}, {"row", link->row}, {"x0", link->x0}, {"x1", link->x1}};
}

}  // namespace term_links
