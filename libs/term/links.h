#pragma once
// The links in the text under a cell: web addresses and links of the app's
// own schemes, read over the cell's whole logical line (its soft-wrapped rows
// joined), so a link that wraps is found whole, from the row it starts on to
// the row it ends on, or not at all; a row that ended without wrapping ends
// every link on it. Both engine back ends read their rows with read_line and
// ask the line; the app reads plain screen text with find_app_links.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "term/engine.h"
#include "term/input.h"

namespace vsl_term::links {

// Links of the app's own schemes, "ombrel://" and "ombrel-dev://" in any
// letter case, in a line given as input::find_urls takes it: left to right,
// not overlapping. A link does not start right after a letter, a digit, "_"
// or "-", runs up to white space, a control character or one of < > " ' { }
// | \ ^ ` [ ] ( ), and leaves out the punctuation ending a sentence.
std::vector<input::FoundUrl> find_app_links(std::span<const std::uint32_t> line);

// Rows read on each side of the asked one: enough for kReach cells (whole
// rows, at least one). A link running on past them is not reported, since it
// cannot be read whole.
inline constexpr std::size_t kReach = 8192;
int rows_each_side(std::uint16_t cols);

// One logical line as the finders read it: one code point per column (0
// for the second half of a wide character and for the cell a wrapped row held
// free for one, a space for an empty cell). Where the line goes on past the
// rows read, the cells start with an address that runs up to the first
// character ending a link (both kinds end at the same characters), or end
// with a character links go on through: a link that may go on past the edge
// then reaches or overlaps it, and is known to be cut.
struct LogicalLine {
  static constexpr std::uint32_t kGoesOnBefore[] = {'h', 't', 't', 'p', ':', '/', '/', 'x'};
  static constexpr std::uint32_t kGoesOnAfter = 'x';
  std::vector<std::uint32_t> cells;
  std::size_t row_begin = 0, row_end = 0;  // the asked row's cells
  bool cut_before = false;                 // the line goes on above what was read
  bool cut_after = false;                  // and below it

  // The link covering column `col` of the asked row (a web address before an
  // app link inside it), with that row's span of it (reported as row
  // `view_row`); none when no link covers the cell or the one that does may
  // run on past what was read.
  std::optional<engine::Link> link_at(std::uint16_t col, std::uint16_t view_row) const;
};

// Reads the logical line of the asked row. Rows are numbered from it (0),
// negative above; `above` and `below` rows exist on either side. `wraps(r)`:
// row r goes on in row r + 1; `append(r, cells)` appends row r's cells.
template <class Wraps, class Append>
LogicalLine read_line(std::uint16_t cols, int above, int below, const Wraps& wraps,
                      const Append& append) {
  const int reach = rows_each_side(cols);
  int first = 0, last = 0;
  while (first > -above && first > -reach && wraps(first - 1)) --first;
  while (last < below && last < reach && wraps(last)) ++last;
  LogicalLine line;
  line.cut_before = first > -above && wraps(first - 1);
  line.cut_after = last < below && wraps(last);
  if (line.cut_before)
    line.cells.assign(std::begin(LogicalLine::kGoesOnBefore), std::end(LogicalLine::kGoesOnBefore));
  for (int r = first; r <= last; ++r) {
    if (r == 0) line.row_begin = line.cells.size();
    append(r, line.cells);
    if (r == 0) line.row_end = line.cells.size();
  }
  if (line.cut_after) line.cells.push_back(LogicalLine::kGoesOnAfter);
  return line;
}

}  // namespace vsl_term::links
