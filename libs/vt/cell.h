#pragma once
// The stored form of the screen: colours, styles, cells and rows.
//
// Cells are 16 bytes and hold no pointers: rare data (grapheme clusters,
// hyperlinks, underline colours) lives in tables of the Terminal and a cell
// holds small handles into them. Resolve them with Terminal::text(),
// Terminal::style() and Terminal::hyperlink().
#include <cstdint>
#include <span>
#include <vector>

namespace vt {

// A colour as the program chose it, keeping its kind: the terminal's default,
// an index into the 256-colour palette, or direct RGB. Back ends map it to a
// concrete colour with their own palette.
class Colour {
 public:
  enum class Kind : uint8_t { Default = 0, Indexed = 1, Rgb = 2 };

  constexpr Colour() = default;
  static constexpr Colour indexed(uint8_t index) { return Colour(1u << 24 | index); }
  static constexpr Colour rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Colour(2u << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
  }
  static constexpr Colour rgb(uint32_t rrggbb) { return Colour(2u << 24 | (rrggbb & 0xFFFFFF)); }

  constexpr Kind kind() const { return Kind(bits_ >> 24); }
  constexpr bool is_default() const { return bits_ == 0; }
  constexpr uint8_t index() const { return uint8_t(bits_); }   // Kind::Indexed
  constexpr uint32_t rgb() const { return bits_ & 0xFFFFFF; }  // Kind::Rgb: 0x00RRGGBB
  constexpr uint32_t bits() const { return bits_; }
  friend constexpr bool operator==(Colour, Colour) = default;

 private:
  constexpr explicit Colour(uint32_t bits) : bits_(bits) {}
  uint32_t bits_ = 0;
};

enum class Underline : uint8_t {
  None = 0,
  Single = 1,
  Double = 2,
  Curly = 3,
  Dotted = 4,
  Dashed = 5
};

// How a cell takes part in a double-width character.
enum class Width : uint8_t {
  Narrow = 0,         // an ordinary one-column cell
  Wide = 1,           // first column of a two-column character
  Spacer = 2,         // second column of a two-column character (holds no text)
  LeadingSpacer = 3,  // last column of a row left free because the wide character
                      // that followed did not fit and wrapped to the next row
};

// Cell attribute bits (Cell::attrs). Bits 8-10 hold the Underline style,
// bits 12-13 the Width.
namespace attr {
inline constexpr uint16_t bold = 1 << 0;
inline constexpr uint16_t dim = 1 << 1;
inline constexpr uint16_t italic = 1 << 2;
inline constexpr uint16_t blink = 1 << 3;
inline constexpr uint16_t inverse = 1 << 4;
inline constexpr uint16_t hidden = 1 << 5;
inline constexpr uint16_t strike = 1 << 6;
inline constexpr uint16_t overline = 1 << 7;
inline constexpr uint16_t underline_shift = 8;
inline constexpr uint16_t underline_mask = 7 << underline_shift;
inline constexpr uint16_t protect = 1 << 11;  // DECSCA: kept by selective erase
inline constexpr uint16_t width_shift = 12;
inline constexpr uint16_t width_mask = 3 << width_shift;
// The bits that make up the visible style (everything but Width).
inline constexpr uint16_t style_mask = 0x0FFF;
}  // namespace attr

// One screen cell.
struct Cell {
  // Bit 31 set: a handle to a grapheme cluster of 2 or more code points (at
  // most Options::max_cluster) kept by the Terminal (see Terminal::text).
  // Otherwise the cell's one code point; 0 for a cell nothing was written to
  // (shown as blank).
  char32_t content = 0;
  Colour fg;
  Colour bg;
  uint16_t attrs = 0;
  // 0, or a handle to the cell's rare style parts (underline colour,
  // hyperlink) kept by the Terminal (see Terminal::style, Terminal::hyperlink).
  uint16_t extra = 0;

  static constexpr char32_t cluster_bit = 0x80000000u;

  bool empty() const { return content == 0; }
  bool is_cluster() const { return content & cluster_bit; }
  Width width() const { return Width((attrs & attr::width_mask) >> attr::width_shift); }
  // True for the two kinds of cells that hold no text of their own.
  bool is_spacer() const { return width() == Width::Spacer || width() == Width::LeadingSpacer; }
  Underline underline() const {
    return Underline((attrs & attr::underline_mask) >> attr::underline_shift);
  }
  bool has(uint16_t attr_bit) const { return attrs & attr_bit; }
};
static_assert(sizeof(Cell) == 16);

// The full visible style of a cell or of the pen, with rare parts resolved.
struct Style {
  Colour fg;
  Colour bg;
  Colour underline_colour;  // Default: the underline takes the foreground
  uint16_t attrs = 0;       // attr:: bits; Width bits are always 0 here
  uint32_t link = 0;        // hyperlink number (Terminal::hyperlink), 0 = none
  friend bool operator==(const Style&, const Style&) = default;
};

// One row of cells. Screen rows always have exactly `columns` cells. History
// rows are stored without their blank end and keep the width they were
// written at, so they may be shorter or longer than the screen: a cell past
// size() reads as blank.
class Row {
 public:
  std::span<const Cell> cells() const { return cells_; }
  const Cell& operator[](size_t col) const { return cells_[col]; }
  // Any column: a blank cell past the end of a short history row.
  Cell at(size_t col) const { return col < cells_.size() ? cells_[col] : Cell{}; }
  size_t size() const { return cells_.size(); }
  // The line goes on in the next row: the row was filled and the text wrapped
  // on by itself (a soft wrap), not by a line feed.
  bool wrapped() const { return flags_ & kWrapped; }
  // No cell at or past this column was written since the row was last
  // blanked (they are all default blanks); at least size() when unknown.
  size_t extent() const { return extent_; }

 private:
  friend class Screen;
  friend class Terminal;
  static constexpr uint8_t kWrapped = 1;
  static constexpr uint8_t kHasHandles = 2;  // some cell holds a cluster or extra handle
  // Some cell may be part of a wide character. Clear only while every cell is
  // known to be narrow, so writers can skip mending wide pairs they cut.
  static constexpr uint8_t kMayHaveWide = 4;
  std::vector<Cell> cells_;
  uint16_t extent_ =
      0xFFFF;  // no cell at or past this column was written since the row was blanked
  uint8_t flags_ = 0;
};

}  // namespace vt
