// Text, links, image marks and command blocks of the desktop engine.
#include <charconv>
#include <unordered_map>

#include <fmt/format.h>
#include <utf8proc.h>

#include "term/grid.h"
#include "term/links.h"
#include "vt/unicode.h"

namespace vsl_term::engine {
namespace {

// Hyperlink URIs with this scheme are image marks: mark_cursor writes them, marks reads them back,
// and link_at refuses to offer them as links.
constexpr std::string_view kImageScheme = "vsl-img:";

// The image number of a mark's URI: "vsl-img:" and a decimal number that fits
// 32 bits, with an optional "+".
std::optional<std::uint32_t> image_of(std::string_view uri) {
  // A URI that is only the scheme is refused here, so front() below has a character to read.
  if (uri.size() <= kImageScheme.size() || !uri.starts_with(kImageScheme)) return std::nullopt;
  std::string_view digits = uri.substr(kImageScheme.size());
  if (digits.front() == '+') digits.remove_prefix(1);
  // After the optional "+" a digit must follow, so "++5" and a lone "+" give no number.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Trailing characters and overflow both fail: "vsl-img:12a" and "vsl-img:4294967296" are not
  // marks.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string Grid::screen_text() const {
  std::string out;
  std::size_t keep = 0;  // length up to the last non-empty row
  for (std::uint16_t r = 0; r < rows_; ++r) {
    std::string line = term_.line_text(r);
    out += line;
    out += '\n';
    if (!line.empty()) keep = out.size();
  }
  out.resize(keep);
  if (out.empty()) out.push_back('\n');
  return out;
}

// History lines have negative numbers, -1 being the newest, so counting up from -n returns the
// oldest of them first.
std::vector<std::string> Grid::history_tail(std::size_t lines) const {
  std::size_t n = std::min(lines, term_.history_size());
  std::vector<std::string> out;
  out.reserve(n);
  for (int line = -static_cast<int>(n); line < 0; ++line) out.push_back(term_.line_text(line));
  return out;
}

std::optional<Link> Grid::link_at(std::uint16_t col, std::uint16_t row) const {
  vt::Point at = view_point(col, row);
  // view_point may have clamped the row; take it back from the clamped line so that the returned
  // link names the row really read.
  row = static_cast<std::uint16_t>(at.line + static_cast<int>(term_.view_offset()));
  const vt::Row& line = term_.line(at.line);
  if (at.col >= line.size()) return std::nullopt;

  // A hyperlink set on the cell wins over one found in the text. A cell with an image mark falls
  // through to the text search.
  if (std::uint32_t link = term_.link(line[at.col])) {
    const vt::Hyperlink* h = term_.hyperlink(link);
    if (h && !h->uri.starts_with(kImageScheme)) {
      // The run [x0, x1) grows over neighbours with the same link number, within this row only.
      std::size_t x0 = at.col, x1 = at.col + 1;
      while (x0 > 0 && term_.link(line[x0 - 1]) == link) --x0;
      while (x1 < line.size() && term_.link(line[x1]) == link) ++x1;
      return Link{h->uri, row, static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(x1),
                  true};
    }
  }

  // The search reads the cell's logical line, so a link that wraps is
  // found whole.
  auto wraps = [&](int r) { return term_.line(at.line + r).wrapped(); };
  // Puts out one entry per cell, so that a position in the result is also a column. Spacers give
  // 0, blanks a space, and a cell with several code points only its first.
  auto append = [&](int r, std::vector<std::uint32_t>& out) {
    for (const vt::Cell& cell : term_.line(at.line + r).cells()) {
      if (cell.width() == vt::Width::Spacer || cell.width() == vt::Width::LeadingSpacer)
        out.push_back(0);
      else if (auto cps = term_.text(cell); !cell.empty() && !cps.empty())
        out.push_back(cps.front());
      else
        out.push_back(' ');
    }
  };
  // The rows that exist above and below this one bound how far the search may follow a wrapped
  // line.
  const int above = at.line + static_cast<int>(term_.history_size());
  return links::read_line(cols_, above, static_cast<int>(rows_) - 1 - at.line, wraps, append)
      .link_at(at.col, row);
}

void Grid::mark_cursor(std::uint32_t image) {
  vt::Cursor c = term_.cursor();
  term_.set_hyperlink({static_cast<int>(c.row), c.col}, fmt::format("vsl-img-{}", image),
                      fmt::format("{}{}", kImageScheme, image));
}

// Rows are counted from the top of the view, so marks in the history above it have negative rows.
// With 24 rows, an offset of 5, 100 history lines and 20 asked for, lines -25 to 18 are read and
// reported as rows -20 to 23.
std::vector<Mark> Grid::marks(std::size_t history_lines) const {
  const int offset = static_cast<int>(term_.view_offset());
  const std::size_t above = term_.history_size() - static_cast<std::size_t>(offset);
  const int first = -offset - static_cast<int>(std::min(history_lines, above));
  const int last = static_cast<int>(rows_) - 1 - offset;
  // Links repeat along a row; parse each URI once.
  std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> seen;
  std::vector<Mark> out;
  for (int line = first; line <= last; ++line) {
    const vt::Row& row = term_.line(line);
    for (std::size_t x = 0; x < row.size(); ++x) {
      std::uint32_t link = term_.link(row[x]);
      if (!link) continue;
      auto [it, fresh] = seen.try_emplace(link);
      if (fresh)
        if (const vt::Hyperlink* h = term_.hyperlink(link)) it->second = image_of(h->uri);
      // Each cell with the mark adds an entry, in reading order; Images::placements uses the first
      // one for an image.
      if (it->second) out.push_back({*it->second, line + offset, static_cast<std::uint16_t>(x)});
    }
  }
  return out;
}

// Replaces a row, which may lie in the history, with text in one colour. Rows outside the buffer
// are ignored.
void Grid::write_line(int row, const BlockLine& line) {
  if (row < -static_cast<int>(term_.history_size()) || row >= static_cast<int>(rows_)) return;
  term_.clear_line(row);
  vt::Style style;
  style.fg = vt::Colour::rgb(line.r, line.g, line.b);
  std::u32string chars;
  auto* at = reinterpret_cast<const utf8proc_uint8_t*>(line.text.data());
  for (utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(line.text.size()); left > 0;) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t used = utf8proc_iterate(at, left, &cp);
    if (used <= 0)
      used = 1;  // an ill-formed byte is skipped
    else
      chars.push_back(static_cast<char32_t>(cp));
    at += used;
    left -= used;
  }
  std::uint16_t col = 0;
  const std::size_t width = term_.line(row).size();
  for (char32_t cp : chars) {
    if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
    int w = vt::char_width(cp);
    if (w <= 0) continue;
    // A wide character that would cross the right edge ends the line: at column 79 of 80, a width
    // of 2 does not fit.
    if (col + static_cast<std::size_t>(w) > width) break;
    term_.write_cell({row, col}, cp, style);
    col = static_cast<std::uint16_t>(col + w);
  }
}

// Scrolls the text up and writes `lines` above the cursor's row and `last` on it. With 3 lines and
// the cursor on row 10 after the scroll, they fill rows 7 to 9 and `last` row 10. A non-zero
// `keep` scrolls one row more, which leaves one more row of the old text above the block.
void Grid::insert_block(std::span<const BlockLine> lines, const BlockLine& last,
                        std::uint8_t keep) {
  term_.scroll_view_to_bottom();
  drop_selection();
  const std::size_t up = lines.size() + (keep ? 1 : 0);
  if (up > 0) term_.scroll_up(static_cast<std::uint16_t>(std::min<std::size_t>(up, 0xFFFF)));
  const int cursor_row = term_.cursor().row;
  // This is negative when the block is taller than the space above the cursor; write_line then
  // writes into the history as far as it reaches.
  int row = cursor_row - static_cast<int>(lines.size());
  for (const BlockLine& line : lines) write_line(row++, line);
  write_line(cursor_row, last);
  force_full_ = true;
}

}  // namespace vsl_term::engine
