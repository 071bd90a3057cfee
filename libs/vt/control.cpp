// Control characters, escape sequences, control sequences and modes.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vt/terminal_impl.h"

namespace vt {

// --- cursor motion and scrolling --------------------------------------------

void Terminal::Impl::carriage_return() {
  // left_edge() rather than column 0, so a return goes to wherever the margins put the start of
  // the line.
  cx = left_edge();
  wrap_pending = false;
}

// Scrolling happens only when the cursor is on the bottom margin and between the side margins; on
// that row but outside them nothing moves. Below the region the cursor just steps down and stops
// at the last row. A pending wrap is left to the caller, which is why execute clears it
// afterwards.
void Terminal::Impl::index() {
  if (cy == bottom) {
    if (cx >= left && cx <= right) scroll_region_up(top, 1);
  } else if (cy < rows() - 1) {
    ++cy;
  }
}

// Mirror of index: the top margin scrolls the region down, and a cursor above the region climbs
// until row 0 without scrolling.
void Terminal::Impl::reverse_index() {
  if (cy == top) {
    if (cx >= left && cx <= right) scroll_region_down(top, 1);
  } else if (cy > 0) {
    --cy;
  }
}

// The region always ends at the bottom margin. With side margins in force only part of each row
// moves, so scroll_rect does the work and nothing reaches the history.
void Terminal::Impl::scroll_region_up(int top_row, int n) {
  if (!full_width()) {
    scroll_rect(top_row, bottom, n);
    return;
  }
  // Lines enter the history only from the main screen and only when they leave through row 0; a
  // region starting lower down discards them.
  bool to_history = !on_alt && top_row == 0;
  size_t before = scr->history_size();
  scr->scroll_up(top_row, bottom, n, to_history, blank());
  // A view scrolled back keeps showing the same lines while new ones arrive.
  if (view_offset > 0 && to_history) {
    size_t grown = scr->history_size() - before;
    // A history that did not grow may still have taken in new lines by dropping old ones, so n
    // stands in for the growth. A view at offset 5 then goes to 7 after a scroll of 2, and the
    // clamp stops it at the oldest line.
    view_offset = std::min(view_offset + (grown ? grown : size_t(n)), scr->history_size());
  }
}

void Terminal::Impl::scroll_region_down(int top_row, int n) {
  if (!full_width()) {
    scroll_rect(top_row, bottom, -n);
    return;
  }
  scr->scroll_down(top_row, bottom, n, blank());
}

// Scrolls the rectangle of rows [top_row, bottom_row] between the left and
// right margins by n rows (up when n > 0) by moving cells.
void Terminal::Impl::scroll_rect(int top_row, int bottom_row, int n) {
  int height = bottom_row - top_row + 1;
  // Clamping to the height turns an oversized scroll into a plain clear: no row is left to copy
  // and each one is blanked.
  int count = std::min(std::abs(n), height);
  Cell b = blank();
  auto copy_row = [&](int from, int to) {
    auto& src = Screen::cells(scr->row(from));
    auto& dst = Screen::cells(scr->row(to));
    std::copy(src.begin() + left, src.begin() + right + 1, dst.begin() + left);
    // The bit is added and not assigned, because the target row keeps its own cells outside the
    // margins and whatever the bit says about those must survive.
    Screen::flags(scr->row(to)) |= Screen::flags(scr->row(from)) & 2;
  };
  auto clear_row = [&](int y) {
    auto& c = Screen::cells(scr->row(y));
    std::fill(c.begin() + left, c.begin() + right + 1, b);
  };
  // The copy order keeps a source row from being overwritten before it is read. For rows 2 to 6
  // and n = 2, rows 4, 5 and 6 go to 2, 3 and 4 in that order, then 5 and 6 are cleared. Scrolling
  // down runs from the bottom for the same reason.
  if (n > 0) {
    for (int y = top_row; y + count <= bottom_row; ++y) copy_row(y + count, y);
    for (int y = bottom_row - count + 1; y <= bottom_row; ++y) clear_row(y);
  } else {
    for (int y = bottom_row; y - count >= top_row; --y) copy_row(y - count, y);
    for (int y = top_row; y < top_row + count; ++y) clear_row(y);
  }
  scr->damage_everything();
}

// --- erasing and editing ----------------------------------------------------

void Terminal::Impl::erase_cells(int y, int x0, int x1, bool selective) {
  // The span is half open, [x0, x1), and is clipped to the row here, so callers may pass an end
  // beyond the last column.
  x0 = std::max(x0, 0);
  x1 = std::min<int>(x1, cols());
  if (x0 >= x1) return;
  Row& r = scr->row(y);
  // Wide characters at the two edges are dealt with before any cell is overwritten, while both of
  // their halves can still be seen.
  fix_wide_at(r, x0);
  fix_wide_at(r, x1 - 1);
  Cell b = blank();
  // Erasing to default blanks leaves the row's blank end where it was.
  Cell* cells = Screen::cells_upto(r, b.bg.is_default() ? 0 : x1);
  // A selective erase goes cell by cell, since cells written with the protect attribute (set
  // through DECSCA) must keep their content.
  if (selective) {
    for (int x = x0; x < x1; ++x)
      if (!cells[size_t(x)].has(attr::protect)) cells[size_t(x)] = b;
  } else {
    // Past the row's blank end every cell is already a default blank.
    int fill_to = b.bg.is_default() ? std::min<int>(x1, r.extent()) : x1;
    // With default blanks and an extent of 10, erasing columns 20 to 79 gives fill_to = 10, so
    // nothing is written at all.
    if (x0 < fill_to) {
      if (b.bg.is_default()) {  // a default blank is all zero bytes
#if defined(__SSE2__)
        // A few cells, as ECH's usual small counts, without a call.
        if (fill_to - x0 <= 4) {
          for (int x = x0; x < fill_to; ++x)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + x), _mm_setzero_si128());
        } else
#endif
          std::memset(static_cast<void*>(cells + x0), 0, size_t(fill_to - x0) * sizeof(Cell));
      } else {
        std::fill(cells + x0, cells + fill_to, b);
      }
    }
  }
  // A row erased whole no longer continues the row above it.
  if (x0 == 0 && x1 == cols() && y > 0) Screen::flags(scr->row(y - 1)) &= uint8_t(~1);
  scr->damage_cells(y, x0, x1);
}

// Mode 0 erases from the cursor to the end, 1 from the start through the cursor, 2 the whole
// screen and 3 only the history. Any other mode merely drops the pending wrap. The cursor does not
// move.
void Terminal::Impl::erase_display(int mode, bool selective) {
  switch (mode) {
    case 0:
      erase_cells(cy, cx, cols(), selective);
      for (int y = cy + 1; y < rows(); ++y) erase_cells(y, 0, cols(), selective);
      break;
    case 1:
      for (int y = 0; y < cy; ++y) erase_cells(y, 0, cols(), selective);
      // The end is exclusive, so cx + 1 takes in the cursor's own cell.
      erase_cells(cy, 0, cx + 1, selective);
      break;
    case 2:
      for (int y = 0; y < rows(); ++y) erase_cells(y, 0, cols(), selective);
      scr->damage_everything();
      break;
    case 3:
      if (!on_alt) {
        scr->clear_history();
        // The lines a scrolled-back view was showing are gone, so the view has to return to the
        // live screen.
        view_offset = 0;
      }
      break;
  }
  wrap_pending = false;
}

// Same modes as erase_display, limited to the cursor's row. The side margins are not consulted:
// mode 2 clears the full width even when margins are set.
void Terminal::Impl::erase_line(int mode, bool selective) {
  switch (mode) {
    case 0:
      erase_cells(cy, cx, cols(), selective);
      break;
    case 1:
      erase_cells(cy, 0, cx + 1, selective);
      break;
    case 2:
      erase_cells(cy, 0, cols(), selective);
      break;
  }
  wrap_pending = false;
}

void Terminal::Impl::insert_chars(int n) {
  // Outside the side margins the request is ignored entirely, pending wrap included.
  if (cx < left || cx > right) return;
  insert_blanks(n);
  wrap_pending = false;
}

void Terminal::Impl::delete_chars(int n) {
  if (cx < left || cx > right) return;
  int edge = right;
  Row& r = scr->row(cy);
  auto& cells = Screen::cells(r);
  // At most the cells from the cursor to the right margin can go. With the margin at 79, cx = 10
  // and n = 5, columns 15 to 79 move to 10 and columns 75 to 79 become blank.
  n = std::min(n, edge - cx + 1);
  // Three places can cut a wide character: the first deleted cell, the last deleted cell and the
  // margin. All are handled before the move shifts the cells.
  fix_wide_at(r, cx);
  fix_wide_at(r, cx + n - 1);
  fix_wide_at(r, edge);
  std::move(cells.begin() + cx + n, cells.begin() + edge + 1, cells.begin() + cx);
  std::fill(cells.begin() + edge + 1 - n, cells.begin() + edge + 1, blank());
  scr->damage_cells(cy, cx, edge + 1);
  wrap_pending = false;
}

// Acts on the part of the region from the cursor's row to the bottom margin; the rows above stay
// put. A cursor outside the region on either axis makes it a no-op.
void Terminal::Impl::insert_lines(int n) {
  if (cy < top || cy > bottom || cx < left || cx > right) return;
  if (full_width())
    scr->scroll_down(cy, bottom, n, blank());
  else
    scroll_rect(cy, bottom, -n);
  cx = left;
  wrap_pending = false;
}

void Terminal::Impl::delete_lines(int n) {
  if (cy < top || cy > bottom || cx < left || cx > right) return;
  // The false keeps deleted lines out of the history, even when the cursor is on row 0 of the main
  // screen.
  if (full_width())
    scr->scroll_up(cy, bottom, n, false, blank());
  else
    scroll_rect(cy, bottom, n);
  cx = left;
  wrap_pending = false;
}

void Terminal::Impl::tab_forward(int n) {
  // The right margin acts as a final stop for a cursor at or before it; a cursor already past it
  // may run to the last column.
  int edge = cx <= right ? right : cols() - 1;
  // A tab that cannot move (the cursor is at the margin) leaves a pending
  // wrap alone, so the next character still goes to the next row instead of
  // overwriting the last column.
  if (n <= 0 || cx >= edge) return;
  // Each round moves at least one column, so starting on a stop goes to the next one. With stops
  // at 8 and 16, two tabs from column 3, or one from column 8, end at 16.
  while (n-- > 0 && cx < edge) {
    do ++cx;
    while (cx < edge && !tabs[size_t(cx)]);
  }
  wrap_pending = false;
}

void Terminal::Impl::tab_backward(int n) {
  int edge = cx >= left ? left : 0;
  while (n-- > 0 && cx > edge) {
    do --cx;
    while (cx > edge && !tabs[size_t(cx)]);
  }
  // Unlike tab_forward, this drops a pending wrap even if the cursor had no room to move.
  wrap_pending = false;
}

// --- saved cursor, screens, resets ------------------------------------------

void Terminal::Impl::save_cursor() {
  // Each screen has one slot, chosen by on_alt at the time of the call. A second save on the same
  // screen overwrites the first.
  SavedCursor& s = on_alt ? saved_alt : saved_main;
  s = SavedCursor{cx, cy, wrap_pending, pen, pen_extra, g, gl, modes.origin, modes.autowrap};
}

void Terminal::Impl::restore_cursor() {
  const SavedCursor& s = on_alt ? saved_alt : saved_main;
  pen = s.pen;
  pen_extra = s.pen_extra;
  g = s.g;
  gl = s.gl;
  // Origin mode is put back before the cursor is placed, so both come from the same save.
  modes.origin = s.origin;
  modes.autowrap = s.autowrap;
  set_cursor(s.x, s.y);
  // A pending wrap is meaningful only on the last column, so it is revived only if the cursor
  // really ended up there. It is assigned after set_cursor so that the saved value has the last
  // word.
  wrap_pending = s.pending_wrap && cx == cols() - 1;
}

// Which screen is shown; the cursor stays where it is, as each screen keeps
// only its own saved cursor.
void Terminal::Impl::show_screen(bool alternate) {
  // Switching to the screen already shown must not reset the view or damage everything.
  if (alternate == on_alt) return;
  scr = alternate ? &alt : &main;
  on_alt = alternate;
  modes.alt_screen = on_alt;
  // The scroll offset and the previous-character state belong to the screen being left, so neither
  // may carry over.
  view_offset = 0;
  prev_valid = false;
  scr->damage_everything();
}

void Terminal::Impl::clear_alt(const Cell& with) {
  // References into the old rows are dropped before the rows are refilled.
  alt.invalidate_refs();
  for (int y = 0; y < rows(); ++y) alt.fill_row(alt.row(y), with);
  alt.damage_everything();
}

// The alternate-screen modes as xterm has them: 47 only switches; 1047 clears
// the alternate screen when it leaves it; 1049 saves the cursor, switches and
// clears on set, and switches back and restores the cursor on reset. 1049's
// save, clear and restore happen whichever screen is shown, so a program that
// sets it twice gets a clean screen again, and one that resets it twice gets
// the cursor back where it was before it started.
void Terminal::Impl::alt_screen_mode(int mode, bool on) {
  switch (mode) {
    case 47:
      show_screen(on);
      break;
    case 1047:
      // Clears only when really leaving the alternate screen, and with a default cell, so the
      // pen's current colours do not matter here. 1049 clears with blank() instead.
      if (!on && on_alt) clear_alt(Cell{});
      show_screen(on);
      break;
    case 1049:
      if (on) {
        // Saving has to come before the switch: show_screen flips on_alt, which selects the slot.
        // Entered from the main screen, this fills saved_main, and the reset below switches back
        // first so that restore_cursor reads that same slot.
        save_cursor();
        show_screen(true);
        clear_alt(blank());
      } else {
        show_screen(false);
        restore_cursor();
      }
      break;
  }
}

// Returns modes, margins, pen, character sets and both saved cursors to their defaults, but keeps
// the screen's content and the cursor position. Mouse, paste and focus settings are untouched too.
void Terminal::Impl::soft_reset() {
  modes.insert = false;
  modes.origin = false;
  modes.autowrap = true;
  modes.cursor_visible = true;
  modes.cursor_keys = false;
  modes.keypad = false;
  modes.left_right_margins = false;
  top = 0, bottom = rows() - 1, left = 0, right = cols() - 1;
  pen = Style{};
  pen_extra = 0;
  g = {};
  gl = 0;
  single_shift = 0;
  saved_main = saved_alt = SavedCursor{};
  wrap_pending = false;
}

// --- modes ------------------------------------------------------------------

void Terminal::Impl::set_mode(int mode, bool priv, bool on) {
  if (!priv) {
    if (mode == 4) modes.insert = on;
    if (mode == 20) modes.linefeed_newline = on;
    return;
  }
  switch (mode) {
    case 1:
      modes.cursor_keys = on;
      break;
    case 5:
      // Reverse video changes how each cell looks, so the whole screen is redrawn, but only on a
      // real change.
      if (modes.reverse_video != on) scr->damage_everything();
      modes.reverse_video = on;
      break;
    case 6:
      modes.origin = on;
      // Both setting and resetting origin mode send the cursor home. The flag is stored first so
      // that move_to works under the new mode.
      move_to(0, 0);
      break;
    case 7:
      modes.autowrap = on;
      // Without autowrap a wrap left pending would still send the next character to a new row.
      if (!on) wrap_pending = false;
      break;
    case 9:
      // The mouse tracking modes share one field: the last one set wins, and resetting any of them
      // turns tracking off. Setting 1003 and then resetting 1000 leaves None.
      modes.mouse = on ? MouseTracking::X10 : MouseTracking::None;
      break;
    case 12:
      modes.cursor_blink = on;
      break;
    case 25:
      modes.cursor_visible = on;
      break;
    case 47:
    case 1047:
    case 1049:
      alt_screen_mode(mode, on);
      break;
    case 66:
      modes.keypad = on;
      break;
    case 69:
      modes.left_right_margins = on;
      // Turning the mode off restores full width. Turning it on changes no margin until CSI s sets
      // them.
      if (!on) left = 0, right = cols() - 1;
      break;
    case 1000:
      modes.mouse = on ? MouseTracking::Normal : MouseTracking::None;
      break;
    case 1002:
      modes.mouse = on ? MouseTracking::Button : MouseTracking::None;
      break;
    case 1003:
      modes.mouse = on ? MouseTracking::Any : MouseTracking::None;
      break;
    case 1004:
      modes.focus_events = on;
      break;
    case 1005:
    case 1006:
    case 1015:
    case 1016: {
      MouseEncoding e = mode == 1005   ? MouseEncoding::Utf8
                        : mode == 1006 ? MouseEncoding::Sgr
                        : mode == 1015 ? MouseEncoding::Urxvt
                                       : MouseEncoding::SgrPixels;
      // A reset counts only for the encoding in use: after setting 1006, resetting 1005 leaves Sgr
      // in place.
      if (on)
        modes.mouse_encoding = e;
      else if (modes.mouse_encoding == e)
        modes.mouse_encoding = MouseEncoding::Default;
      break;
    }
    case 1007:
      modes.alternate_scroll = on;
      break;
    case 1048:
      if (on)
        save_cursor();
      else
        restore_cursor();
      break;
    case 2004:
      modes.bracketed_paste = on;
      break;
    case 2026:
      // A repeated begin is reported again, so the owner can restart its deadline, except while
      // flushing. The parser is stopped once output is being held back.
      if (on) {
        modes.synchronized_output = true;
        if (!flushing) handler->synchronized_update(true);
        if (holding()) parser.stop();
      } else if (modes.synchronized_output) {
        modes.synchronized_output = false;
        handler->synchronized_update(false);
      }
      break;
    case 2027:
      modes.grapheme_clusters = on;
      // Previous-character state gathered under the old clustering rule must not be used to join
      // the next character.
      prev_valid = false;
      break;
  }
}

// Builds the DECRQM answer: 1 for set, 2 for reset, 3 and 4 for the fixed modes, 0 for unknown. A
// mode added to set_mode needs a case here too, or programs are told it does not exist.
int Terminal::Impl::mode_state(int mode, bool priv) const {
  auto st = [](bool v) { return v ? 1 : 2; };
  // Modes a program may ask about that this terminal keeps fixed: it is always
  // in ANSI mode (DEC 2 set) and never switches to 132 columns (3, and 40
  // which would allow it), smooth scrolling (4), printing (18, 19), national
  // replacement sets (42), the margin bell (44), reverse wrap (45) or mouse
  // highlight tracking (1001); keyboard action mode (2) never locks the keys.
  // Answering "permanently set/reset" tells a program the mode is known and
  // will not change, where 0 says the terminal has never heard of it.
  constexpr int permanently_set = 3, permanently_reset = 4;
  if (!priv) {
    if (mode == 4) return st(modes.insert);
    if (mode == 20) return st(modes.linefeed_newline);
    if (mode == 2) return permanently_reset;
    return 0;
  }
  switch (mode) {
    case 2:
      return permanently_set;
    case 3:
    case 4:
    case 18:
    case 19:
    case 40:
    case 42:
    case 44:
    case 45:
    case 1001:
      return permanently_reset;
    case 1:
      return st(modes.cursor_keys);
    case 5:
      return st(modes.reverse_video);
    case 6:
      return st(modes.origin);
    case 7:
      return st(modes.autowrap);
    case 9:
      return st(modes.mouse == MouseTracking::X10);
    case 12:
      return st(modes.cursor_blink);
    case 25:
      return st(modes.cursor_visible);
    case 47:
    case 1047:
    case 1049:
      // The three modes differ only in what they do while switching, so all report which screen is
      // shown.
      return st(on_alt);
    case 66:
      return st(modes.keypad);
    case 69:
      return st(modes.left_right_margins);
    case 1000:
      return st(modes.mouse == MouseTracking::Normal);
    case 1002:
      return st(modes.mouse == MouseTracking::Button);
    case 1003:
      return st(modes.mouse == MouseTracking::Any);
    case 1004:
      return st(modes.focus_events);
    case 1005:
      return st(modes.mouse_encoding == MouseEncoding::Utf8);
    case 1006:
      return st(modes.mouse_encoding == MouseEncoding::Sgr);
    case 1015:
      return st(modes.mouse_encoding == MouseEncoding::Urxvt);
    case 1016:
      return st(modes.mouse_encoding == MouseEncoding::SgrPixels);
    case 1007:
      return st(modes.alternate_scroll);
    case 1048:
      // 1048 saves or restores the cursor and leaves no state behind, so it reads as reset.
      return 2;
    case 2004:
      return st(modes.bracketed_paste);
    case 2026:
      return st(modes.synchronized_output);
    case 2027:
      return st(modes.grapheme_clusters);
  }
  return 0;
}

// --- C0 and C1 controls -----------------------------------------------------

void Terminal::Impl::execute(uint8_t c) {
  // A control breaks the run of text: the next character must not join the one before it, and REP
  // finds nothing to repeat.
  prev_valid = false;
  prev_cp = 0;
  switch (c) {
    case 0x07:
      handler->bell();
      break;
    case 0x08:
      // From a pending wrap the cursor leaves the last column too (DEC behaviour).
      wrap_pending = false;
      if (cx > left_edge()) --cx;
      break;
    case 0x09:
      tab_forward(1);
      break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
      index();
      // With linefeed_newline set, a line feed also returns to the left edge. VT and FF share the
      // path and behave exactly like LF.
      if (modes.linefeed_newline) carriage_return();
      wrap_pending = false;
      break;
    case 0x0D:
      carriage_return();
      break;
    case 0x0E:
      gl = 1;
      break;
    case 0x0F:
      gl = 0;
      break;
    case 0x84:  // IND
      index();
      wrap_pending = false;
      break;
    case 0x85:  // NEL
      index();
      carriage_return();
      break;
    case 0x88:
      // Sets a stop at the cursor's column; CSI g removes it again.
      tabs[size_t(cx)] = 1;
      break;    // HTS
    case 0x8D:  // RI
      reverse_index();
      wrap_pending = false;
      break;
    case 0x8E:
      single_shift = 2;
      break;
    case 0x8F:
      single_shift = 3;
      break;
    default:
      break;
  }
}

// --- escape sequences -------------------------------------------------------

void Terminal::Impl::esc_dispatch(uint8_t i0, uint8_t i1, uint8_t f) {
  prev_valid = false;
  prev_cp = 0;
  // No sequence handled here has two intermediates, so such a sequence is consumed without effect.
  if (i1) return;
  if (i0 == 0) {
    switch (f) {
      case '7':
        save_cursor();
        break;
      case '8':
        restore_cursor();
        break;
      case 'D':
        execute(0x84);
        break;
      case 'E':
        execute(0x85);
        break;
      case 'H':
        execute(0x88);
        break;
      case 'M':
        execute(0x8D);
        break;
      case 'N':
        single_shift = 2;
        break;
      case 'O':
        single_shift = 3;
        break;
      case 'Z':
        reply(handler->device_attributes(DeviceAttributes::Primary));
        break;
      case 'c':
        full_reset();
        break;
      case '=':
        modes.keypad = true;
        break;
      case '>':
        modes.keypad = false;
        break;
      case 'n':
        gl = 2;
        break;
      case 'o':
        gl = 3;
        break;
    }
    return;
  }
  if (i0 == '(' || i0 == ')' || i0 == '*' || i0 == '+') {
    Charset cs = f == '0' ? Charset::DecGraphics : f == 'A' ? Charset::Uk : Charset::Ascii;
    // The four designators are consecutive ASCII codes, so '(' picks slot 0, ')' 1, '*' 2 and '+'
    // 3. An unrecognised final byte selects Ascii.
    g[size_t(i0 - '(')] = cs;
    return;
  }
  if (i0 == '#' && f == '8') {  // DECALN: fill the screen with E
    // The margins are opened up first, since the pattern covers the whole screen whatever region
    // was set.
    top = 0, bottom = rows() - 1, left = 0, right = cols() - 1;
    for (int y = 0; y < rows(); ++y) {
      Row& r = scr->row(y);
      Screen::cells(r).assign(cols(), Cell{'E', {}, {}, 0, 0});
      Screen::flags(r) = 0;
    }
    set_cursor(0, 0);
    scr->damage_everything();
  }
}

// --- control sequences ------------------------------------------------------

void Terminal::Impl::device_status(const Csi& csi) {
  int n = csi.params.get(0, 0);
  // Reports are 1-based and, in origin mode, relative to the margins: with top = 4 and cy = 9 the
  // row is 6, otherwise 10.
  int row = cy + 1 - (modes.origin ? top : 0);
  int col = cx + 1 - (modes.origin ? left : 0);
  if (csi.prefix == '?') {
    if (n == 6) reply(fmt::format("\x1b[?{};{}R", row, col));
    return;
  }
  if (n == 5) reply("\x1b[0n");
  if (n == 6) reply(fmt::format("\x1b[{};{}R", row, col));
}

void Terminal::Impl::window_op(const Csi& csi) {
  auto [cw, ch] = handler->cell_pixels();
  switch (csi.params.get(0, 0)) {
    case 14:
      // Height goes before width. With 8 by 16 pixel cells, 24 rows and 80 columns, the answer
      // carries 384;640.
      reply(fmt::format("\x1b[4;{};{}t", rows() * ch, cols() * cw));
      break;
    case 16:
      reply(fmt::format("\x1b[6;{};{}t", ch, cw));
      break;
    case 18:
      reply(fmt::format("\x1b[8;{};{}t", rows(), cols()));
      break;
    case 22:
      // The stack holds ten titles; pushing an eleventh discards the oldest, so a program that
      // never pops cannot make it grow.
      if (title_stack.size() >= 10) title_stack.erase(title_stack.begin());
      title_stack.push_back(title_text);
      break;
    case 23:
      if (!title_stack.empty()) {
        title_text = std::move(title_stack.back());
        title_stack.pop_back();
        handler->title(title_text);
      }
      break;
  }
}

void Terminal::Impl::keyboard_op(const Csi& csi) {
  KeyboardStack& k = keyboard();
  switch (csi.prefix) {
    case '?':
      reply(fmt::format("\x1b[?{}u", k.flags));
      break;
    case '>':
      // A full stack gives up its oldest entry and the push still succeeds.
      if (k.depth == KeyboardStack::kDepth) {
        std::move(k.saved.begin() + 1, k.saved.end(), k.saved.begin());
        --k.depth;
      }
      k.saved[size_t(k.depth++)] = k.flags;
      k.flags = uint8_t(csi.params.get(0, 0) & keyboard::all);
      break;
    case '<': {
      int n = csi.params.get(0, 1);
      // With saved flags 1 and 3, popping three restores 3, then 1, and runs out with n = 1, so
      // the flags end at 0.
      for (; n > 0 && k.depth > 0; --n) k.flags = k.saved[size_t(--k.depth)];
      if (n > 0) k.flags = 0;  // popped past the bottom: everything off
      break;
    }
    case '=': {
      uint8_t f = uint8_t(csi.params.get(0, 0) & keyboard::all);
      // 1 replaces, 2 adds and 3 removes. From flags 5 with f = 1 these give 1, 5 and 4; any other
      // value changes nothing.
      int how = csi.params.get(1, 1);
      if (how == 1) k.flags = f;
      if (how == 2) k.flags |= f;
      if (how == 3) k.flags &= uint8_t(~f);
      break;
    }
  }
}

// Sorts by intermediate byte first, then by prefix, then by final byte. Each stage returns once it
// has claimed the sequence, so an unknown combination never falls through to a plain command with
// the same final byte. The early returns also skip the reset of prev_cp at the end.
void Terminal::Impl::csi_dispatch_rest(const Csi& csi) {
  const CsiParams& p = csi.params;
  auto n1 = [&](int i = 0) { return int(p.get(i, 1)); };
  uint8_t i0 = csi.inter[0];
  if (csi.inter[1]) return;

  if (i0 == ' ') {
    // Values above 6 are refused before the cast, keeping cursor_style within the known range.
    if (csi.final == 'q' && csi.prefix == 0 && p.get(0, 0) <= 6)
      cursor_style = CursorStyle(p.get(0, 0));
    return;
  }
  if (i0 == '$' && csi.final == 'p') {  // DECRQM
    int m = p.get(0, 0);
    bool priv = csi.prefix == '?';
    // The mode number is echoed so the program can match the answer: a visible cursor queried as
    // mode 25 yields CSI ? 25 ; 1 $ y.
    reply(fmt::format("\x1b[{}{};{}$y", priv ? "?" : "", m, mode_state(m, priv)));
    return;
  }
  if (i0 == '!' && csi.final == 'p') {
    soft_reset();
    return;
  }
  if (i0 == '"' && csi.final == 'q') {  // DECSCA
    // The attribute travels with the pen into cells printed later; cells already on the screen
    // keep theirs. Any value but 1 removes it.
    if (p.get(0, 0) == 1)
      pen.attrs |= attr::protect;
    else
      pen.attrs &= uint16_t(~attr::protect);
    return;
  }
  if (i0) return;

  if (csi.prefix == '?') {
    switch (csi.final) {
      case 'h':
      case 'l':
        // One sequence may list several modes; they are applied from left to right.
        for (int i = 0; i < p.count; ++i) set_mode(p.value[i], true, csi.final == 'h');
        break;
      case 'J':
        erase_display(p.get(0, 0), true);
        break;
      case 'K':
        erase_line(p.get(0, 0), true);
        break;
      case 'n':
        device_status(csi);
        break;
      case 'u':
        keyboard_op(csi);
        break;
    }
    return;
  }
  if (csi.prefix == '>') {
    if (csi.final == 'c' && p.get(0, 0) == 0)
      reply(handler->device_attributes(DeviceAttributes::Secondary));
    if (csi.final == 'q' && p.get(0, 0) == 0)
      reply(handler->device_attributes(DeviceAttributes::Version));
    if (csi.final == 'u') keyboard_op(csi);
    return;
  }
  if (csi.prefix == '=') {
    if (csi.final == 'c' && p.get(0, 0) == 0)
      reply(handler->device_attributes(DeviceAttributes::Tertiary));
    if (csi.final == 'u') keyboard_op(csi);
    return;
  }
  if (csi.prefix == '<') {
    if (csi.final == 'u') keyboard_op(csi);
    return;
  }
  if (csi.prefix) return;

  // Upper limit for REP, one screenful: 1920 for 80 by 24. Counts come from the program and may be
  // far larger.
  int cells_bound = cols() * rows();
  switch (csi.final) {
    case '@':
      insert_chars(std::min(n1(), int(cols())));
      break;
    case 'A':
      // Upward motion stops at the top margin only if it started at or below it. With top = 5,
      // moving up 10 from row 8 ends at 5, from row 3 at 0. The other directions follow the same
      // rule with their own margins.
      set_cursor(cx, std::max(cy - n1(), cy >= top ? top : 0));
      break;
    case 'B':
    case 'e':
      set_cursor(cx, std::min(cy + n1(), cy <= bottom ? bottom : rows() - 1));
      break;
    case 'C':
    case 'a':
      set_cursor(std::min(cx + n1(), cx <= right ? right : cols() - 1), cy);
      break;
    case 'D':
      set_cursor(std::max(cx - n1(), cx >= left ? left : 0), cy);
      break;
    case 'E':
      set_cursor(cx, std::min(cy + n1(), cy <= bottom ? bottom : rows() - 1));
      carriage_return();
      break;
    case 'F':
      set_cursor(cx, std::max(cy - n1(), cy >= top ? top : 0));
      carriage_return();
      break;
    case 'G':
    case '`':
      // In origin mode move_to counts rows from the top margin, so the current row is converted to
      // keep it unchanged. Case 'd' does the same for the column.
      move_to(n1() - 1, modes.origin ? cy - top : cy);
      break;
    case 'H':
    case 'f':
      // The row is the first parameter and the column the second, while move_to takes the column
      // first.
      move_to(n1(1) - 1, n1(0) - 1);
      break;
    case 'I':
      tab_forward(std::min(n1(), int(cols())));
      break;
    case 'J':
      erase_display(p.get(0, 0), false);
      break;
    case 'K':
      erase_line(p.get(0, 0), false);
      break;
    case 'L':
      insert_lines(std::min(n1(), int(rows())));
      break;
    case 'M':
      delete_lines(std::min(n1(), int(rows())));
      break;
    case 'P':
      delete_chars(std::min(n1(), int(cols())));
      break;
    case 'S':
      scroll_region_up(top, std::min(n1(), int(rows())));
      break;
    case 'T':
      // A longer parameter list does not mean a scroll, so it is ignored.
      if (p.count <= 1) scroll_region_down(top, std::min(n1(), int(rows())));
      break;
    case 'X': {
      int n = std::min(n1(), int(cols()));
      // Erases in place without shifting the rest of the row, and erase_cells clips the end at the
      // last column.
      erase_cells(cy, cx, cx + n);
      wrap_pending = false;
      break;
    }
    case 'Z':
      tab_backward(std::min(n1(), int(cols())));
      break;
    case 'b':
      if (prev_cp) {
        // Held in a local, so the repeats do not depend on what printing does to prev_cp.
        char32_t cp = prev_cp;
        int n = std::min(n1(), cells_bound);
        for (int i = 0; i < n; ++i) print_cp(cp);
      }
      break;
    case 'c':
      if (p.get(0, 0) == 0) reply(handler->device_attributes(DeviceAttributes::Primary));
      break;
    case 'd':
      move_to(modes.origin ? cx - left : cx, n1() - 1);
      break;
    case 'g':
      if (p.get(0, 0) == 0) tabs[size_t(cx)] = 0;
      if (p.get(0, 0) == 3) std::fill(tabs.begin(), tabs.end(), 0);
      break;
    case 'h':
    case 'l':
      for (int i = 0; i < p.count; ++i) set_mode(p.value[i], false, csi.final == 'h');
      break;
    case 'm':
      sgr(p);
      break;
    case 'n':
      device_status(csi);
      break;
    case 'r': {
      // Converts to 0-based rows, with the bottom defaulting to the last row. On 24 rows, 5;30
      // gives t = 4 and b = 23. A region needs at least two rows; anything smaller is ignored and
      // leaves the margins and cursor alone.
      int t = n1(0) - 1, b = p.get(1, rows()) - 1;
      b = std::min(b, rows() - 1);
      if (t < b) {
        top = t, bottom = b;
        move_to(0, 0);
      }
      break;
    }
    case 's':
      // The same final byte has two meanings: it sets the side margins while mode 69 is on and
      // saves the cursor otherwise.
      if (modes.left_right_margins) {
        int l = n1(0) - 1, r = p.get(1, cols()) - 1;
        r = std::min(r, cols() - 1);
        if (l < r) {
          left = l, right = r;
          move_to(0, 0);
        }
      } else {
        save_cursor();
      }
      break;
    case 't':
      window_op(csi);
      break;
    case 'u':
      if (p.count == 0) restore_cursor();
      break;
  }
  // REP repeats only a character printed right before it, and a REP is no
  // such character: a second REP repeats nothing.
  prev_cp = 0;
}

}  // namespace vt
