#pragma once
// vt::Terminal: the terminal emulator core. Program output goes in through
// feed(); the screen, its history, modes and damage come out through the
// read operations; answers and events go to a vt::Handler.
//
// Lines are addressed by a signed number on the active screen: 0 is the top
// screen row, rows() - 1 the bottom one, -1 the newest history line and
// -history_size() the oldest. A view scrolled back by view_offset() lines
// shows line (view_row - view_offset()) on each of its rows.
//
// A Terminal is used by one thread at a time; Handler calls happen inside the
// call that caused them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vt/cell.h"
#include "vt/handler.h"
#include "vt/modes.h"

namespace vt {

struct Options {
  uint16_t columns = 80;
  uint16_t rows = 24;
  // Lines kept above the main screen; the oldest go first. 0 keeps none.
  size_t history = 10000;
  // Bound on every buffered string control (OSC, DCS, APC, PM, SOS); a longer
  // one is dropped whole once it ends.
  size_t max_string_bytes = 1 << 20;
  // Bounds of an OSC 8 hyperlink; a longer id or URI leaves the text unlinked.
  size_t max_link_uri_bytes = 2048;
  size_t max_link_id_bytes = 256;
  // Synchronized output (mode 2026): when true, output that arrives while an
  // update is open is held, not applied, until the program ends it, the owner
  // calls end_sync() (its deadline), or more than `sync_limit` bytes would be
  // held. When false the mode is only recorded, for the owner to act on.
  bool hold_synchronized = false;
  size_t sync_limit = (2u << 20) - 2;
  // Growing the main screen by rows pulls history lines back into view (and
  // moves the cursor down with them); when false the new rows stay blank at
  // the bottom.
  bool pull_history_on_grow = true;
  // Initial state of grapheme clustering (mode 2027).
  bool grapheme_clusters = false;
  // Code points one grapheme cluster keeps; later ones of it are dropped.
  size_t max_cluster = 64;
};

struct Point {
  int line = 0;  // see the addressing note above
  uint16_t col = 0;
  friend bool operator==(const Point&, const Point&) = default;
  friend auto operator<=>(const Point&, const Point&) = default;
};

struct Cursor {
  uint16_t col = 0;
  uint16_t row = 0;           // screen row
  bool pending_wrap = false;  // the last column was just written; the next
                              // character goes to the next row (autowrap)
};

// The changed columns [x0, x1) of one screen row since reset_damage(); x0 == x1: unchanged.
struct Damage {
  uint16_t x0 = 0;
  uint16_t x1 = 0;
  bool empty() const { return x0 >= x1; }
};

struct Hyperlink {
  std::string id;  // the program's id= parameter, empty when it gave none
  std::string uri;
};

// A tracked cell reference: a handle to a cell that keeps pointing at the
// same content while lines scroll, move into the history or are inserted and
// deleted around it. It turns invalid when its line is deleted, scrolled off a
// region or out of the history, or the screen it was taken on is cleared away.
using CellRef = uint32_t;

class Terminal {
 public:
  explicit Terminal(const Options& options = {}, Handler* handler = nullptr);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void set_handler(Handler* handler);  // nullptr: answers and events are dropped

  // Parse and apply program output. Sequences may be split anywhere across calls.
  void feed(std::string_view bytes);

  // New size; columns and rows of at least 1. A change of columns lays the
  // main screen's lines out again (soft-wrapped rows join and wrap anew);
  // shrinking rows moves top lines into the history so the cursor row stays
  // on screen.
  void resize(uint16_t columns, uint16_t rows);
  void set_pull_history_on_grow(bool on);

  // Full reset (RIS), keeping size and history bound.
  void reset();

  // --- the screen ---------------------------------------------------------
  uint16_t columns() const;
  uint16_t rows() const;
  size_t history_size() const;      // lines above the active screen (0 on the alternate screen)
  const Row& line(int line) const;  // line in [-history_size(), rows())

  // The code points of a cell: one, a whole cluster, or none for an empty cell.
  std::u32string_view text(const Cell& cell) const;
  // A cell's style with its underline colour and hyperlink resolved.
  Style style(const Cell& cell) const;
  // A cell's hyperlink number, 0 for none. Cells of one OSC 8 run share a number;
  // runs opened with the same explicit id and URI share it too.
  uint32_t link(const Cell& cell) const;
  const Hyperlink* hyperlink(uint32_t link) const;

  Cursor cursor() const;
  CursorStyle cursor_style() const;
  const Modes& modes() const;
  uint8_t keyboard_flags() const;  // current kitty keyboard flags (keyboard::)
  const Style& pen() const;        // style new text is written with
  std::string_view title() const;
  std::string_view working_directory() const;  // last OSC 7 URI
  // A colour the program set with OSC 4 / 10-19 (slot numbering as in
  // Handler::colour_query; 0-268), or none.
  std::optional<uint32_t> colour_slot(int slot) const;
  // How many colour slots the program has set (0: every colour is the owner's).
  size_t colour_slots_set() const;

  // --- the view -----------------------------------------------------------
  size_t view_offset() const;   // lines scrolled back from the live bottom
  void scroll_view(int delta);  // positive: towards older lines; clamped
  void scroll_view_to_bottom();

  // --- damage -------------------------------------------------------------
  // Everything changed (scrolling, clearing, mode or size changes, view moves).
  bool damage_all() const;
  Damage damage(uint16_t row) const;  // meaningful when !damage_all()
  void reset_damage();

  // --- modes by number ----------------------------------------------------
  // Sets a mode with the effects the program's SM / RM (priv false) or
  // DECSET / DECRST (priv true) sequence would have.
  void set_mode(int mode, bool priv, bool on);
  // As DECRQM answers: 1 set, 2 reset, 0 a mode this terminal does not know.
  int mode_state(int mode, bool priv) const;

  // --- synchronized output ------------------------------------------------
  size_t sync_held_bytes() const;  // output held while an update is open
  // End the open synchronized update: applies what was held and clears the mode.
  void end_sync();

  // --- tracked cell references --------------------------------------------
  CellRef track(Point point);
  std::optional<Point> point(CellRef ref) const;  // none once invalid
  void untrack(CellRef ref);

  // --- text ---------------------------------------------------------------
  // One line as UTF-8: spacer cells skipped, empty cells as spaces, trailing
  // white space removed.
  std::string line_text(int line) const;
  // Text of the cells from `start` to `end` inclusive, in reading order (or
  // the rectangle between them when `block`). Rows are joined by "\n" except
  // where a row soft-wraps; trailing white space of each row is removed.
  std::string text(Point start, Point end, bool block = false) const;
  // The word around `point`: the longest run of cells on its logical line
  // (soft-wrapped rows joined) without a character of `boundary`; none when the
  // point is on a boundary character.
  std::optional<std::pair<Point, Point>> word_at(Point point, std::u32string_view boundary) const;
  // First and last cell of the logical line (soft-wrapped rows joined) holding `point`.
  std::pair<Point, Point> logical_line_at(Point point) const;

  // --- direct edits for back ends -----------------------------------------
  // Blank a whole line (spaces in the default style, no hyperlink, no wrap
  // flag), at least as wide as the screen, so write_cell can fill it.
  void clear_line(int line);
  // Write one character at a point with a style; a wide character takes the
  // next cell as its spacer (nothing is written when it does not fit).
  void write_cell(Point point, char32_t cp, const Style& style);
  // Give one cell a hyperlink (the cell keeps its text and other style).
  void set_hyperlink(Point point, std::string_view id, std::string_view uri);
  // Scroll the whole main screen up by n rows: the top rows go into the history.
  void scroll_up(uint16_t n);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vt
