#include "term/links.h"

#include <utf8proc.h>

#include <algorithm>
#include <string_view>

#include "base/utf8.h"

namespace vsl_term::links {

namespace {

utf8proc_category_t category(std::uint32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

// A character that joins a word, so an app link may not start right after it.
bool joins_word(std::uint32_t cp) {
  return cp == '_' || cp == '-' || base::utf8::letter_or_digit(cp);
}

// The second half of a wide character (0) goes on with its first.
bool ends_link(std::uint32_t cp) {
  if (cp == 0) return false;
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
  return stops.find(static_cast<char32_t>(cp)) != std::u32string_view::npos;
}

bool trailing_punctuation(std::uint32_t cp) {
  constexpr std::u32string_view marks = U"!\"',.:;?";
  return marks.find(static_cast<char32_t>(cp)) != std::u32string_view::npos;
}

std::uint32_t lower_ascii(std::uint32_t cp) {
  return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
}

// The length of the app scheme's prefix starting at `at`, 0 when none.
std::size_t scheme_prefix(std::span<const std::uint32_t> line, std::size_t at) {
  for (std::u32string_view prefix :
       {std::u32string_view(U"ombrel://"), std::u32string_view(U"ombrel-dev://")}) {
    if (line.size() - at < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i)
      same = lower_ascii(line[at + i]) == prefix[i];
    if (same) return prefix.size();
  }
  return 0;
}

}  // namespace

std::vector<input::FoundUrl> find_app_links(std::span<const std::uint32_t> line) {
  // The character before `at`, over the second half of a wide one.
  auto before = [&](std::size_t at) -> std::uint32_t {
    while (at > 0 && line[at - 1] == 0) --at;
    return at > 0 ? line[at - 1] : 0;
  };
  std::vector<input::FoundUrl> found;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t prefix = at > 0 && joins_word(before(at)) ? 0 : scheme_prefix(line, at);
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
    input::FoundUrl link{"", at, end};
    for (std::size_t i = at; i < end; ++i)
      if (const char32_t cp = static_cast<char32_t>(line[i]))
        link.url += base::utf8::encode(std::u32string_view(&cp, 1));
    found.push_back(std::move(link));
    at = end;
  }
  return found;
}

int rows_each_side(std::uint16_t cols) {
  return static_cast<int>(std::max<std::size_t>(1, kReach / std::max<std::uint16_t>(cols, 1)));
}

std::optional<engine::Link> LogicalLine::link_at(std::uint16_t col, std::uint16_t view_row) const {
  const std::size_t at = row_begin + col;
  if (at >= row_end) return std::nullopt;
  // Where the line was cut above, the address put in front runs as far as
  // any link running through the cut could.
  auto web = input::find_urls(cells);
  const std::size_t cut_run =
      cut_before && !web.empty() && web.front().start == 0 ? web.front().end : 0;
  auto covering = [&](std::vector<input::FoundUrl>& found) -> input::FoundUrl* {
    for (auto& link : found)
      if (link.start <= at && at < link.end) return &link;
    return nullptr;
  };
  auto app = find_app_links(cells);
  input::FoundUrl* link = covering(web);
  if (!link) link = covering(app);
  if (!link || link->start < cut_run || (cut_before && link->start == 0) ||
      (cut_after && link->end == cells.size()))
    return std::nullopt;
  const std::size_t x0 = std::max(link->start, row_begin) - row_begin;
  const std::size_t x1 = std::min(link->end, row_end) - row_begin;
  return engine::Link{std::move(link->url), view_row, static_cast<std::uint16_t>(x0),
                      static_cast<std::uint16_t>(x1), false};
}

}  // namespace vsl_term::links
