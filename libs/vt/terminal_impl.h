#pragma once
// The state behind vt::Terminal, shared by the files that implement it:
// terminal.cpp (public operations, feeding, synchronized output, resizing),
// print.cpp (writing text), control.cpp (controls, escape and control
// sequences, modes), sgr.cpp (graphic rendition), strings.cpp (OSC, DCS and
// other strings) and text.cpp (reading text back).
#include <algorithm>
#include <array>
#include <bitset>
#include <string>
#include <vector>

#include "vt/handles.h"
#include "vt/parser.h"
#include "vt/screen.h"
#include "vt/terminal.h"
#include "vt/unicode.h"

namespace vt {

// Character sets a G0-G3 slot can hold.
enum class Charset : uint8_t { Ascii, DecGraphics, Uk };

struct SavedCursor {
  int x = 0, y = 0;
  bool pending_wrap = false;
  Style pen;
  uint16_t pen_extra = 0;
  std::array<Charset, 4> g{};
  uint8_t gl = 0;
  bool origin = false;
  bool autowrap = true;
};

struct KeyboardStack {
  static constexpr int kDepth = 16;
  std::array<uint8_t, kDepth> saved{};
  int depth = 0;
  uint8_t flags = 0;
};

struct Terminal::Impl final : ParserSink {
  Impl(const Options& options, Handler* handler);

  // --- ParserSink ---
  void print_ascii(const char* text, size_t n) override;
  void print(const char32_t* cps, size_t n) override;
  void execute(uint8_t control) override;
  void esc_dispatch(uint8_t inter0, uint8_t inter1, uint8_t final) override;
  void csi_dispatch(const Csi& csi) override;
  [[gnu::noinline]] void csi_dispatch_rest(const Csi& csi);
  void string_dispatch(StringKind kind, std::string_view data) override;

  // --- feeding and synchronized output (terminal.cpp) ---
  void feed(std::string_view bytes);
  bool holding() const { return opt.hold_synchronized && modes.synchronized_output && !flushing; }
  // Takes bytes while output is held, up to the end of the update when it
  // ends within them; returns how many were taken.
  size_t hold(std::string_view bytes);
  void end_sync();
  void resize(uint16_t cols, uint16_t rows);
  void full_reset();
  void mark_handles(Handles& h);

  // --- printing (print.cpp) ---
  void print_cp(char32_t cp);
  void write_ascii_run(const char* text, int n);
  void append_to_previous(char32_t cp);
  void wrap_line();
  void insert_blanks(int n);
  // Text wraps at the right margin only while the cursor is inside the margins.
  int right_edge() const { return cx >= left && cx <= right ? right : cols() - 1; }
  int left_edge() const { return cx >= left ? left : 0; }

  // --- cursor and editing (control.cpp) ---
  uint16_t cols() const { return scr->cols(); }
  uint16_t rows() const { return scr->rows(); }
  Cell blank() const {
    Cell c;
    c.bg = pen.bg;
    return c;
  }
  bool full_width() const { return left == 0 && right == cols() - 1; }
  void index();
  void reverse_index();
  void scroll_region_up(int top_row, int n);
  void scroll_region_down(int top_row, int n);
  void scroll_rect(int top_row, int bottom_row, int n);  // within left/right margins
  void carriage_return();
  void move_to(int x, int y);  // absolute, clamped, origin-aware
  void set_cursor(int x, int y);
  void erase_cells(int y, int x0, int x1, bool selective = false);  // [x0, x1)
  void erase_display(int mode, bool selective);
  void erase_line(int mode, bool selective);
  void insert_chars(int n);
  void delete_chars(int n);
  void insert_lines(int n);
  void delete_lines(int n);
  void tab_forward(int n);
  void tab_backward(int n);
  void save_cursor();
  void restore_cursor();
  void show_screen(bool alternate);
  void clear_alt(const Cell& with);
  void alt_screen_mode(int mode, bool on);
  void set_mode(int mode, bool priv, bool on);
  int mode_state(int mode, bool priv) const;  // DECRQM answer
  void soft_reset();
  void device_status(const Csi& csi);
  void window_op(const Csi& csi);
  void keyboard_op(const Csi& csi);
  void reply(std::string_view bytes) { handler->reply(bytes); }
  KeyboardStack& keyboard() { return on_alt ? kb_alt : kb_main; }
  // About to overwrite cell x: mend a wide pair it would cut in two.
  void fix_wide_at(Row& r, int x) {
    if (Screen::may_have_wide(r) && size_t(x) < r.size() && (r[size_t(x)].attrs & attr::width_mask))
      mend_wide(r, x);
  }
  void mend_wide(Row& r, int x);
  // Whether cell x is the second half of a wide character.
  static bool inside_wide(const Row& r, int x) {
    return size_t(x) < r.size() && r[size_t(x)].width() == Width::Spacer;
  }
  void update_pen_extra();

  // --- graphic rendition (sgr.cpp) ---
  void sgr(const CsiParams& p);
  std::string sgr_report() const;

  // --- strings (strings.cpp) ---
  void osc(std::string_view data);
  void dcs(std::string_view data);
  void colour_osc(int first_slot, std::string_view specs);
  void palette_osc(std::string_view data);
  void hyperlink_osc(std::string_view data);
  void clipboard_osc(std::string_view data);
  void answer_colour(int osc_number, int slot, std::string_view prefix);
  std::string_view string_end() const { return parser.string_ended_by_bel() ? "\x07" : "\x1b\\"; }

  Options opt;
  Handler default_handler;
  Handler* handler;
  BasicParser<Impl> parser;
  Handles handles;
  Screen main, alt;
  Screen* scr;
  bool on_alt = false;

  int cx = 0, cy = 0;
  bool wrap_pending = false;
  Style pen;
  uint16_t pen_extra = 0;
  std::array<Charset, 4> g{};
  uint8_t gl = 0;
  uint8_t single_shift = 0;  // 2 or 3 for the next character only
  SavedCursor saved_main, saved_alt;

  int top = 0, bottom = 0, left = 0, right = 0;
  std::vector<uint8_t> tabs;

  Modes modes;
  CursorStyle cursor_style = CursorStyle::Default;
  KeyboardStack kb_main, kb_alt;

  std::string title_text, icon_text, cwd;
  std::vector<std::string> title_stack;
  std::array<uint32_t, 269> slots{};
  std::bitset<269> slot_set;

  size_t view_offset = 0;

  std::string held;
  bool flushing = false;

  // The cell the last character went to, for combining marks and REP.
  bool prev_valid = false;
  int prev_x = 0, prev_y = 0;
  char32_t prev_cp = 0;
  GraphemeBreaker breaker;
};

// Defined here to be inlined where the parser is instantiated: the sequences
// programs send most cost no calls of their own.

inline void Terminal::Impl::set_cursor(int x, int y) {
  cx = std::clamp(x, 0, cols() - 1);
  cy = std::clamp(y, 0, rows() - 1);
  wrap_pending = false;
}

inline void Terminal::Impl::move_to(int x, int y) {
  if (modes.origin) {
    x = std::clamp(x + left, left, right);
    y = std::clamp(y + top, top, bottom);
  }
  set_cursor(x, y);
}

// The most frequent sequences (SGR, cursor position, erase in line, erase
// characters) take a short path; everything else goes to csi_dispatch_rest.
inline void Terminal::Impl::csi_dispatch(const Csi& csi) {
  prev_valid = false;
  if (!csi.prefix && !csi.inter[0]) {
    switch (csi.final) {
      case 'm':
        sgr(csi.params);
        prev_cp = 0;
        return;
      case 'H':
        move_to(csi.params.get(1, 1) - 1, csi.params.get(0, 1) - 1);
        prev_cp = 0;
        return;
      case 'K':
        erase_line(csi.params.get(0, 0), false);
        prev_cp = 0;
        return;
      case 'X':  // erase characters, frequent in full-screen programs' redraws
        erase_cells(cy, cx, cx + std::min(int(csi.params.get(0, 1)), int(cols())));
        wrap_pending = false;
        prev_cp = 0;
        return;
    }
  }
  csi_dispatch_rest(csi);
}

}  // namespace vt
