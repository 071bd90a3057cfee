/*
 * Keeps a copy of the visible screen for drawing, so that only changed rows are converted again.
 * update compares the terminal with the values kept from last time, copies damaged rows and places
 * the cursor. Dirty marks add up over several updates until clean is called.
 */
#include "platform/ghostty_vt/render_state.h"

#include "platform/ghostty_vt/convert.h"

namespace ghostty_vt {

void RenderState::copy_row(const vt::Terminal& core, Row& out, int line) {
  const vt::Row& row = core.line(line);
  out.cells.resize(cols_);
  out.code_points.clear();
  // Neighbouring cells mostly share their style: convert each one once.
  vt::Colour last_fg, last_bg;
  std::uint16_t last_attrs = 0;
  Style last;
  for (std::uint16_t x = 0; x < cols_; ++x) {
    const vt::Cell cell = row.at(x);
    RenderCell& rc = out.cells[x];
    rc = RenderCell{};
    rc.wide = detail::wide_of(cell);
    const std::uint16_t attrs = cell.attrs & vt::attr::style_mask;
    if (cell.fg != last_fg || cell.bg != last_bg || attrs != last_attrs) {
      last = detail::style_of(cell.fg, cell.bg, attrs);
      last_fg = cell.fg;
      last_bg = cell.bg;
      last_attrs = attrs;
    }
    rc.style = last;
    if (cell.is_spacer()) continue;
    std::u32string_view text = core.text(cell);
    if (text.empty()) continue;
    rc.code = text.front();
    rc.count = static_cast<std::uint16_t>(text.size());
    if (text.size() > 1) {
      // The whole cluster goes into the row's shared text, first code point included: e with a
      // combining accent gives count 2 and rest at its start.
      rc.rest = static_cast<std::uint32_t>(out.code_points.size());
      out.code_points.append(text);
    }
  }
  out.dirty = true;
}

void RenderState::update(Terminal& terminal) {
  vt::Terminal& core = terminal.core_;
  const ColourTable palette = terminal.colours();
  const std::uint32_t fg = terminal.foreground(), bg = terminal.background();
  const std::size_t offset = core.view_offset();
  const bool alt = core.modes().alt_screen;
  // Compared before the kept values are overwritten below; any difference recopies every row.
  bool all = core.damage_all() || core.columns() != cols_ || core.rows() != rows_.size() ||
             offset != view_offset_ || alt != alt_ || palette != palette_ || fg != fg_ ||
             bg != bg_;
  cols_ = core.columns();
  rows_.resize(core.rows());
  view_offset_ = offset;
  alt_ = alt;
  palette_ = palette;
  fg_ = fg;
  bg_ = bg;
  for (std::uint16_t r = 0; r < rows_.size(); ++r) {
    // Scrolled back by 3, row 0 shows line -3. Lines below zero are history, have no damage entry
    // here and are copied only on a full update.
    const int line = static_cast<int>(r) - static_cast<int>(offset);
    if (all || (line >= 0 && !core.damage(static_cast<std::uint16_t>(line)).empty()))
      copy_row(core, rows_[r], line);
  }
  if (all) full_ = true;
  // Clears the damage in the terminal itself, so a second reader would miss these changes.
  core.reset_damage();

  const vt::Cursor c = core.cursor();
  cursor_.visible = core.modes().cursor_visible;
  cursor_.style = terminal.cursor_style();
  // With 24 rows and an offset of 5, a cursor on row 20 would land on 25, outside the view.
  cursor_.in_viewport = c.row + offset < rows_.size();
  cursor_.col = c.col;
  cursor_.row = cursor_.in_viewport ? static_cast<std::uint16_t>(c.row + offset) : 0;
}

Dirty RenderState::dirty() const {
  if (full_) return Dirty::Full;
  for (const Row& r : rows_)
    if (r.dirty) return Dirty::Partial;
  return Dirty::Clean;
}

void RenderState::clean() {
  full_ = false;
  for (Row& r : rows_) r.dirty = false;
}

// The view points into the cell or the row, so it ends with the next update.
std::u32string_view RenderState::graphemes(std::uint16_t row, const RenderCell& cell) const {
  if (cell.count == 0) return {};
  if (cell.count == 1) return std::u32string_view(&cell.code, 1);
  return std::u32string_view(rows_[row].code_points).substr(cell.rest, cell.count);
}

}  // namespace ghostty_vt
