#include "term/links.h"

#include <algorithm>

#include "term/input.h"

namespace vsl_term::links {

int rows_each_side(std::uint16_t cols) {
  return static_cast<int>(std::max<std::size_t>(1, kReach / std::max<std::uint16_t>(cols, 1)));
}

std::optional<engine::Link> LogicalLine::url_at(std::uint16_t col, std::uint16_t view_row) const {
  const std::size_t at = row_begin + col;
  if (at >= row_end) return std::nullopt;
  for (input::FoundUrl& url : input::find_urls(cells)) {
    if (url.end <= at) continue;
    if (url.start > at) break;
    if ((cut_before && url.start == 0) || (cut_after && url.end == cells.size()))
      return std::nullopt;
    const std::size_t x0 = std::max(url.start, row_begin) - row_begin;
    const std::size_t x1 = std::min(url.end, row_end) - row_begin;
    return engine::Link{std::move(url.url), view_row, static_cast<std::uint16_t>(x0),
                        static_cast<std::uint16_t>(x1), false};
  }
  return std::nullopt;
}

}  // namespace vsl_term::links
