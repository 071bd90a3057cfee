#pragma once
// ghostty_vt::RenderState: a copy of what the view shows, taken from a
// Terminal at update() and kept until the next one, with a dirty flag per row
// that collects the changes of every update until clean().
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ghostty_vt/terminal.h"

namespace ghostty_vt {

struct RenderCell {
  char32_t code = 0;           // first code point; 0 for an empty cell or a spacer
  std::uint32_t rest = 0;      // where the cell's code points start in its row's store
  std::uint16_t count = 0;     // the cell's code points (0 or 1: no store entry)
  Wide wide = Wide::Narrow;
  Style style;
};

struct RenderCursor {
  bool visible = true;
  CursorStyle style = CursorStyle::Block;
  bool in_viewport = true;
  std::uint16_t col = 0;  // viewport, meaningful when in_viewport
  std::uint16_t row = 0;
};

enum class Dirty : std::uint8_t { Clean, Partial, Full };

class RenderState {
 public:
  // Copies the rows that changed since the last update and takes over the
  // terminal's change record.
  void update(Terminal& terminal);
  Dirty dirty() const;
  void clean();

  std::uint16_t cols() const { return cols_; }
  std::uint16_t rows() const { return static_cast<std::uint16_t>(rows_.size()); }
  bool row_dirty(std::uint16_t row) const { return full_ || rows_[row].dirty; }
  std::span<const RenderCell> cells(std::uint16_t row) const { return rows_[row].cells; }
  // Every code point of a cell (its grapheme cluster); empty when it has none.
  std::u32string_view graphemes(std::uint16_t row, const RenderCell& cell) const;

  const ColourTable& palette() const { return palette_; }
  std::uint32_t foreground() const { return fg_; }
  std::uint32_t background() const { return bg_; }
  const RenderCursor& cursor() const { return cursor_; }

 private:
  struct Row {
    std::vector<RenderCell> cells;
    std::u32string code_points;
    bool dirty = true;
  };
  void copy_row(const vt::Terminal& core, Row& out, int line);

  std::vector<Row> rows_;
  std::uint16_t cols_ = 0;
  bool full_ = true;
  std::size_t view_offset_ = 0;
  bool alt_ = false;
  ColourTable palette_{};
  std::uint32_t fg_ = 0, bg_ = 0;
  RenderCursor cursor_;
};

}  // namespace ghostty_vt
