#pragma once
// vsl_term::engine::Grid: the desktop app's engine, over the emulator core of
// libs/vt. It adds the screen frame with its colour rules, the translation of
// the core's events, selections, links, image marks and command blocks.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "term/cell_colour.h"
#include "term/engine.h"
#include "term/palette.h"
#include "vt/terminal.h"

namespace vsl_term::engine {

// What a core cell paints with: its colours and its style attributes.
Colour colour_of(vt::Colour c);
Attrs attrs_of(const vt::Cell& cell);

class Grid final : public Engine {
 public:
  // How long a synchronized update may hold the screen after its latest begin.
  static constexpr std::chrono::milliseconds kSyncTimeout{150};
  // Output held during one synchronized update, at most.
  static constexpr std::size_t kSyncLimit = (2u << 20) - 2;

  // Fewer than 2 columns become 2 and 0 rows become 1. `clock` gives the
  // instants of synchronized-update deadlines and must outlive the Grid.
  Grid(std::uint16_t cols, std::uint16_t rows, std::size_t history,
       const base::Clock& clock = base::SystemClock::instance());
  ~Grid() override;
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;

  void feed(std::string_view bytes, std::vector<EngineEvent>& events) override;
  void resize(std::uint16_t cols, std::uint16_t rows) override;
  bool snapshot(frame::Bytes& out, std::uint32_t seq, bool full) override;
  void scroll(std::int32_t delta) override;
  std::optional<base::Clock::Monotonic> sync_deadline() const override;
  void stop_sync(std::vector<EngineEvent>& events) override;
  std::string screen_text() const override;
  std::vector<std::string> history_tail(std::size_t lines) const override;
  Size size() const override { return {cols_, rows_}; }
  void insert_block(std::span<const BlockLine> lines, const BlockLine& last,
                    std::uint8_t keep) override;
  void select_start(std::uint16_t col, std::uint16_t row, Side side, SelectionKind kind) override;
  void select_extend(std::uint16_t col, std::uint16_t row, Side side) override;
  void select_clear() override;
  std::optional<std::string> selection_text() const override;
  std::optional<Link> link_at(std::uint16_t col, std::uint16_t row) const override;
  std::optional<std::string> mouse_report(const input::MouseEvent& event) const override;
  std::string paste_bytes(std::string_view bytes) const override;
  bool alt_screen() const override;
  void set_default_cursor(std::uint8_t code) override;
  void set_grow_at_bottom(bool on) override;
  CellPos cursor() const override;
  void mark_cursor(std::uint32_t image) override;
  std::vector<Mark> marks(std::size_t history_lines) const override;

  // Blanks a screen or history line (0 = top screen row, negative = history)
  // and writes `line` on it from column 0 in the line's colour.
  void write_line(int row, const BlockLine& line);

  // The characters at which word selection stops.
  static const std::u32string& word_boundaries();

 private:
  // Receives the core's events while it parses; the Grid drains them after.
  class Listener;

  // A selection as made by the pointer: both ends follow the text as it scrolls.
  struct Selection {
    SelectionKind kind = SelectionKind::Simple;
    vt::CellRef anchor = 0;
    Side anchor_side = Side::Left;
    vt::CellRef end = 0;
    Side end_side = Side::Left;
  };
  // The selected cells, first and last inclusive, in core lines.
  struct Range {
    vt::Point start;
    vt::Point end;
  };

  void drain(std::vector<EngineEvent>& events);
  vt::Point view_point(std::uint16_t col, std::uint16_t row) const;
  std::optional<Range> selection_range() const;
  void drop_selection();
  std::uint32_t frame_modes() const;
  std::uint8_t cursor_shape() const;
  // Appends the records of the rows of spans_ (grid_row.cpp).
  void paint_rows(frame::Bytes& out, const ColourTable& colours, const std::optional<Range>& range);
  // Appends the record of columns [x0, x1) of a row of the view.
  void paint_row(frame::Bytes& out, std::uint16_t view_row, std::uint16_t x0, std::uint16_t x1,
                 const ColourTable& colours, const std::optional<Range>& range);

  // The painted looks of the frame being made, by the core's looks: a
  // frame's cells mostly share a few looks, each painted once per frame and
  // found again here. A frame starts the table anew by taking the next
  // generation, which costs nothing however large the table.
  class Looks {
   public:
    void next_frame();
    // The colours and flags of a cell (its code is a space).
    frame::Cell of(const vt::Cell& cell, const ColourTable& colours);

   private:
    struct Entry {
      std::uint32_t generation = 0;
      std::uint32_t fg = 0, bg = 0;  // the core's look
      std::uint16_t style = 0;
      std::uint16_t flags = 0;  // and as painted
      std::uint32_t painted_fg = 0, painted_bg = 0;
    };
    static constexpr int kShift = 26;  // 64 entries
    static constexpr std::size_t kProbes = 4;
    std::uint32_t generation_ = 0;
    std::array<Entry, std::size_t{1} << (32 - kShift)> entries_{};
  };

  const base::Clock& clock_;
  std::unique_ptr<Listener> listener_;
  vt::Terminal term_;
  std::uint16_t cols_;
  std::uint16_t rows_;
  // Colour answers use `palette_`, refreshed whenever output is fed; `drawn_`
  // is the palette of the last frame, so a change always repaints everything.
  palette::Palette palette_;
  palette::Palette drawn_;
  std::uint8_t default_cursor_ = kCursorBlock;
  std::optional<Selection> selection_;
  std::optional<base::Clock::Monotonic> sync_begin_;
  bool force_full_ = true;
  bool selection_shown_ = false;
  // Reused by every frame: the rows to send.
  struct Span {
    std::uint16_t row, x0, x1;
  };
  std::vector<Span> spans_;
  Looks looks_;
};

}  // namespace vsl_term::engine
