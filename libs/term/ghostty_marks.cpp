// Image marks and command blocks of the library engine. Both are written
// through the terminal's own parser, so the kit keeps every cell consistent,
// and marks are then followed by tracked references.
#include <algorithm>
#include <charconv>
#include <string>

#include "platform/ghostty_vt/unicode.h"
#include "term/ghostty.h"
#include "term/ghostty_text.h"

namespace vsl_term::ghostty {

namespace {

// Save the cursor, leave origin mode and any other character set, so that
// positions and text mean what they say; restored with ESC 8.
constexpr std::string_view kBegin = "\x1b" "7\x1b[?6l\x1b(B\x0f";
constexpr std::string_view kEnd = "\x1b" "8";
constexpr std::string_view kSt = "\x1b\\";

// The image number of a mark URI: "vsl-img:" and a decimal number (an
// optional "+" first) that fits 32 bits.
std::optional<std::uint32_t> image_of(std::string_view uri) {
  // A bare scheme is refused here, so front() below has a character to read.
  if (uri.size() <= kImageScheme.size() || !uri.starts_with(kImageScheme)) return std::nullopt;
  std::string_view digits = uri.substr(kImageScheme.size());
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t n = 0;
  // A number too large for 32 bits, such as 4294967296, sets ec and is refused rather than cut.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// `base` is 38 for the foreground, 48 for the background or 58 for the underline. Base 48 with rgb
// 0x102030 gives ";48:2::16:32:48"; the empty field is the colour space. A colour of neither kind
// adds nothing and stays at the default.
void append_colour(std::string& sgr, int base, const ghostty_vt::Colour& c) {
  using Kind = ghostty_vt::Colour::Kind;
  if (c.kind == Kind::Palette)
    sgr += ";" + std::to_string(base) + ":5:" + std::to_string(c.index);
  else if (c.kind == Kind::Rgb)
    sgr += ";" + std::to_string(base) + ":2::" + std::to_string(c.rgb >> 16 & 0xFF) + ":" +
           std::to_string(c.rgb >> 8 & 0xFF) + ":" + std::to_string(c.rgb & 0xFF);
}

// The SGR sequence that gives the pen a cell's style.
std::string sgr_of(const ghostty_vt::Style& s) {
  // The leading 0 resets the pen, so attributes the cell lacks are not inherited from the
  // program's current one.
  std::string sgr = "\x1b[0";
  if (s.bold) sgr += ";1";
  if (s.faint) sgr += ";2";
  if (s.italic) sgr += ";3";
  if (s.blink) sgr += ";5";
  if (s.inverse) sgr += ";7";
  if (s.invisible) sgr += ";8";
  if (s.strikethrough) sgr += ";9";
  if (s.overline) sgr += ";53";
  if (s.underline != ghostty_vt::Underline::None)
    sgr += ";4:" + std::to_string(static_cast<int>(s.underline));
  append_colour(sgr, 38, s.fg);
  append_colour(sgr, 48, s.bg);
  append_colour(sgr, 58, s.underline_colour);
  sgr += 'm';
  return sgr;
}

// Takes a row counted from 0 and sends it counted from 1. The position is absolute only with
// origin mode off, which kBegin sees to.
std::string move_to(std::uint32_t row0) {
  return "\x1b[" + std::to_string(row0 + 1) + ";1H";
}

bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

}  // namespace

// A mark lives as long as its tracked reference resolves and the cell's hyperlink still names the
// same image. Text written over the cell without that link therefore ends the mark.
std::optional<ghostty_vt::CellRef> Ghostty::mark_cell(const ImageMark& mark) const {
  auto ref = mark.ref.snapshot();
  if (!ref || image_of(term_.hyperlink_uri(*ref)) != mark.image) return std::nullopt;
  return ref;
}

void Ghostty::prune_marks() {
  std::erase_if(marks_, [this](const ImageMark& m) { return !mark_cell(m); });
}

// Tags the cell under the cursor by writing its own text and style back inside a hyperlink that
// carries the image number, then tracks that cell. The screen looks the same, and kBegin and kEnd
// return the cursor to where it was.
void Ghostty::mark_cursor(std::uint32_t image) {
  prune_marks();
  const std::uint16_t col = term_.cursor_col(), row = term_.cursor_row();
  auto ref = term_.ref({ghostty_vt::Coord::Active, col, row});
  if (!ref) return;
  const ghostty_vt::Wide wide = term_.wide(*ref);
  // A spacer belongs to a wide character, and writing over it would damage that character, so no
  // mark is made.
  if (wide == ghostty_vt::Wide::SpacerTail || wide == ghostty_vt::Wide::SpacerHead) return;

  std::u32string_view g = term_.graphemes(*ref);
  // An empty cell is written as a space, since the link needs a printed character to hold it.
  const std::string cell_text = g.empty() ? std::string(" ") : text::utf8(g);
  const ghostty_vt::Style style = term_.style(*ref);
  const bool insert = term_.mode(ghostty_vt::mode::kInsert);
  // In insert mode the rewritten character would push the rest of the row to the right.
  if (insert) term_.set_mode(ghostty_vt::mode::kInsert, false);

  const std::string n = std::to_string(image);
  std::string w(kBegin);
  w += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
  w += sgr_of(style);
  w += "\x1b]8;id=vsl-img-" + n + ";" + std::string(kImageScheme) + n + std::string(kSt);
  w += cell_text;
  // An empty URI closes the link, so that later output is not tagged.
  w += "\x1b]8;;" + std::string(kSt);
  w += kEnd;
  term_.write(w);

  if (insert) term_.set_mode(ghostty_vt::mode::kInsert, true);
  if (auto at = term_.ref({ghostty_vt::Coord::Active, col, row}))
    marks_.push_back({image, term_.track(*at)});
}

// Rows are relative to the top of the view: with the top at screen row 976, a mark on row 970 is
// reported as -6, and only if history_lines is at least 6. The alternate screen reports none.
std::vector<engine::Mark> Ghostty::marks(std::size_t history_lines) const {
  std::vector<engine::Mark> out;
  if (term_.alt_screen()) return out;
  const std::int64_t top = static_cast<std::int64_t>(term_.scrollbar().offset);
  // The cap keeps the negated count, and so each reported row, within 32 bits.
  const std::int64_t from = -static_cast<std::int64_t>(std::min<std::size_t>(history_lines, 1u << 30));
  for (const ImageMark& m : marks_) {
    auto ref = mark_cell(m);
    if (!ref) continue;
    auto p = term_.point_of(*ref, ghostty_vt::Coord::Screen);
    if (!p) continue;
    const std::int64_t row = static_cast<std::int64_t>(p->row) - top;
    if (row < from || row >= rows_) continue;
    out.push_back({m.image, static_cast<std::int32_t>(row), p->col});
  }
  std::ranges::sort(out, [](const engine::Mark& a, const engine::Mark& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  return out;
}

// One block line: cleared, in its colour, cut at the last column.
std::string Ghostty::block_line(const engine::BlockLine& line) const {
  // The pen is reset before the erase because erased cells take the current background colour.
  std::string w = "\r\x1b[0m\x1b[2K";
  w += "\x1b[38;2;" + std::to_string(line.r) + ";" + std::to_string(line.g) + ";" +
       std::to_string(line.b) + "m";
  std::u32string text = text::decode(line.text, U' ');
  // Control characters would be taken as commands by the parser.
  std::erase_if(text, is_control);
  // Widths are measured the way the terminal's current mode will place the text, so the cut falls
  // on the true column.
  const bool clusters = term_.mode(ghostty_vt::mode::kGraphemeClusters);
  std::u32string placed;
  std::size_t col = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = clusters ? ghostty_vt::grapheme_length(std::u32string_view(text).substr(i)) : 1;
    const std::u32string_view unit = std::u32string_view(text).substr(i, len);
    i += len;
    const std::size_t width = static_cast<std::size_t>(
        clusters ? ghostty_vt::grapheme_width(unit) : ghostty_vt::codepoint_width(unit.front()));
    // A zero-width character at the start has nothing to combine with in this line.
    if (width == 0 && placed.empty()) continue;
    // Stops before the line could wrap into the next row. With 80 columns, a wide character at
    // column 79 would need 81 and is left out.
    if (col + width > cols_) break;
    placed += unit;
    col += width;
  }
  w += text::utf8(placed);
  w += "\x1b[0m";
  return w;
}

// Puts the block's lines and then `last` above what follows the cursor row, and scrolls so that
// `last` ends on the row where the cursor was. With `keep_flag` the cursor's present row stays
// above the block; without it the block overwrites that row.
void Ghostty::insert_block(std::span<const engine::BlockLine> lines,
                           const engine::BlockLine& last, std::uint8_t keep_flag) {
  scroll(engine::kScrollToBottom);
  anchor_.reset();
  term_.set_selection(std::nullopt);

  const long rows = term_.rows();
  const long keep = keep_flag ? 1 : 0;
  // Only the lines that fit with the kept row and `last`; none at all on a
  // screen too small for them.
  const long k = std::max(0L, std::min(static_cast<long>(lines.size()), rows - keep - 1));
  // When not all lines fit, the earliest are dropped: 5 rows with a kept row leave room for the
  // last 3 of 6 lines.
  const auto used = lines.subspan(lines.size() - static_cast<std::size_t>(k));

  const bool insert = term_.mode(ghostty_vt::mode::kInsert);
  if (insert) term_.set_mode(ghostty_vt::mode::kInsert, false);
  const long cy = term_.cursor_row();
  // Rows missing below the cursor. With 24 rows, the cursor on row 22, a kept row and 3 lines,
  // push is 3: the kept row moves to 19, the lines go to 20 to 22 and `last` to 23.
  const long push = std::max(keep + k + cy + 1 - rows, 0L);
  std::string w(kBegin);
  if (push > 0) {
    // A line feed scrolls only from the bottom row; higher up it would just move the cursor.
    w += move_to(static_cast<std::uint32_t>(rows - 1));
    w.append(static_cast<std::size_t>(push), '\n');
  }
  for (long i = 0; i < k; ++i) {
    w += move_to(static_cast<std::uint32_t>(cy - push + keep + i));
    w += block_line(used[static_cast<std::size_t>(i)]);
  }
  w += move_to(static_cast<std::uint32_t>(cy - push + keep + k));
  w += block_line(last);
  // Both scrolls together come to keep + k rows. In the example above one more line feed brings
  // `last` from row 23 to 22, where kEnd puts the cursor back.
  if (keep + k - push > 0) {
    w += move_to(static_cast<std::uint32_t>(rows - 1));
    w.append(static_cast<std::size_t>(keep + k - push), '\n');
  }
  w += kEnd;
  term_.write(w);
  if (insert) term_.set_mode(ghostty_vt::mode::kInsert, true);
  force_full_ = true;
}

}  // namespace vsl_term::ghostty
