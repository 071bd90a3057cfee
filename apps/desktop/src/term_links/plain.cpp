#include "term_links/plain.h"

#include <utf8proc.h>

#include <string>
#include <vector>

#include "vt/unicode.h"

namespace term_links {

namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    out.push_back(static_cast<char32_t>(cp));
    p += n;
    left -= n;
  }
  return out;
}

std::string utf8(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cps[i]), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

utf8proc_category_t category(char32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

// A character that joins a word, so a link may not start right after it.
bool joins_word(char32_t cp) {
  if (cp == '_' || cp == '-') return true;
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool ends_link(char32_t cp) {
  if (cp < 32 || (cp >= 127 && cp <= 159)) return true;
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      break;
  }
  constexpr std::u32string_view stops = U"<>\"'{}|\\^`[]()";
  return stops.find(cp) != std::u32string_view::npos;
}

bool trailing_punctuation(char32_t cp) {
  constexpr std::u32string_view marks = U"!\"',.:;?";
  return marks.find(cp) != std::u32string_view::npos;
}

char32_t lower_ascii(char32_t cp) { return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp; }

// The length of the app scheme's prefix starting at `at`, 0 when none.
std::size_t scheme_prefix(const std::vector<char32_t>& line, std::size_t at) {
  for (std::u32string_view prefix : {std::u32string_view(U"ombrel://"), std::u32string_view(U"ombrel-dev://")}) {
    if (line.size() - at < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) same = lower_ascii(line[at + i]) == prefix[i];
    if (same) return prefix.size();
  }
  return 0;
}

std::size_t width(const std::vector<char32_t>& cps, std::size_t from, std::size_t to) {
  std::size_t w = 0;
  for (std::size_t i = from; i < to; ++i) w += static_cast<std::size_t>(vt::char_width(cps[i]));
  return w;
}

}  // namespace

nlohmann::json plain_app_link(std::string_view screen, std::uint16_t row, std::uint16_t col) {
  std::string_view rest = screen;
  for (std::uint16_t r = 0; r < row; ++r) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) return nullptr;
    rest.remove_prefix(nl + 1);
  }
  const auto line = code_points(rest.substr(0, rest.find('\n')));

  for (std::size_t at = 0; at < line.size();) {
    if (at > 0 && joins_word(line[at - 1])) {
      ++at;
      continue;
    }
    const std::size_t prefix = scheme_prefix(line, at);
    if (prefix == 0) {
      ++at;
      continue;
    }
    std::size_t end = at + prefix;
    while (end < line.size() && !ends_link(line[end])) ++end;
    const std::size_t scanned = end;
    while (end > at + prefix && trailing_punctuation(line[end - 1])) --end;
    if (end == at + prefix) {
      at = scanned;
      continue;
    }
    const std::size_t x0 = width(line, 0, at);
    const std::size_t x1 = x0 + width(line, at, end);
    if (x0 <= col && col < x1)
      return {{"url", utf8(line, at, end)},
              {"row", row},
              {"x0", static_cast<std::uint16_t>(x0)},
              {"x1", static_cast<std::uint16_t>(x1)}};
    at = end;
  }
  return nullptr;
}

nlohmann::json link_json(const std::optional<vsl_term::engine::Link>& link) {
  if (!link) return nullptr;
  return {{"url", link->url}, {"row", link->row}, {"x0", link->x0}, {"x1", link->x1}};
}

}  // namespace term_links
