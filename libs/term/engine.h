#pragma once
// The one interface through which a pane talks to its terminal emulator:
// program output goes in, screen frames, selections, links and text come out,
// and mouse and paste input become bytes for the program.
//
// An engine is not thread-safe by itself: its owner makes every call under
// one lock.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "term/frame.h"
#include "term/input.h"

namespace vsl_term::engine {

// What an engine reports after feeding output.
struct EngineEvent {
  enum class Kind : std::uint8_t {
    Reply,  // bytes to write back to the program (status and colour answers)
    Title,  // window title; empty resets it to its default
    Bell,
    Clipboard,  // text the program asks to place on the clipboard
  };
  Kind kind = Kind::Bell;
  std::string data;

  static EngineEvent reply(std::string bytes) { return {Kind::Reply, std::move(bytes)}; }
  static EngineEvent title(std::string text) { return {Kind::Title, std::move(text)}; }
  static EngineEvent bell() { return {Kind::Bell, {}}; }
  static EngineEvent clipboard(std::string text) { return {Kind::Clipboard, std::move(text)}; }
  bool operator==(const EngineEvent&) const = default;
};

struct Link {
  std::string url;
  std::uint16_t row = 0;  // the view row that was asked
  std::uint16_t x0 = 0;   // first column of the link
  std::uint16_t x1 = 0;   // one past its last column
  bool osc8 = false;      // set by a hyperlink sequence, not found in the text
  bool operator==(const Link&) const = default;
};

// A cell tagged with an image number.
struct Mark {
  std::uint32_t id = 0;
  std::int32_t row = 0;  // from the top row of the view; negative in the history above it
  std::uint16_t col = 0;
  bool operator==(const Mark&) const = default;
};

// One line of a command block, drawn in one colour.
struct BlockLine {
  std::string text;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

enum class SelectionKind : std::uint8_t { Simple = 0, Word = 1, Lines = 2 };
enum class Side : std::uint8_t { Left = 0, Right = 1 };

struct Size {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool operator==(const Size&) const = default;
};

struct CellPos {
  std::uint16_t col = 0;
  std::uint16_t row = 0;
  bool operator==(const CellPos&) const = default;
};

// `scroll` with this delta jumps to the live bottom.
inline constexpr std::int32_t kScrollToBottom = std::numeric_limits<std::int32_t>::min();

// Cursor codes of `set_default_cursor`.
inline constexpr std::uint8_t kCursorBlock = 1;
inline constexpr std::uint8_t kCursorUnderline = 2;
inline constexpr std::uint8_t kCursorBar = 3;

class Engine {
 public:
  virtual ~Engine() = default;

  // Parses program output into the screen; appends raised events in order.
  virtual void feed(std::string_view bytes, std::vector<EngineEvent>& events) = 0;
  // Columns below 2 become 2, 0 rows become 1; the next frame is full.
  virtual void resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // Clears `out` and writes one frame; false (and `out` empty) only while the
  // back end holds the screen during a synchronized update.
  virtual bool snapshot(frame::Bytes& out, std::uint32_t seq, bool full) = 0;
  // Positive deltas go towards older lines; kScrollToBottom jumps to the live view.
  virtual void scroll(std::int32_t delta) = 0;
  // While a synchronized update is open: when it must be ended.
  virtual std::optional<base::Clock::Monotonic> sync_deadline() const = 0;
  // Ends the open synchronized update so the held output is shown.
  virtual void stop_sync(std::vector<EngineEvent>& events) = 0;
  // Every screen row without trailing white space, each ended by a line feed,
  // trailing empty rows removed.
  virtual std::string screen_text() const = 0;
  // The last `lines` history lines above the screen, oldest first.
  virtual std::vector<std::string> history_tail(std::size_t lines) const = 0;
  virtual Size size() const = 0;
  // Draws a command block at the cursor: `lines` above the cursor row, `last`
  // on it; `keep` (0 or 1) keeps the cursor row's content visible above it.
  virtual void insert_block(std::span<const BlockLine> lines, const BlockLine& last,
                            std::uint8_t keep) = 0;
  virtual void select_start(std::uint16_t col, std::uint16_t row, Side side,
                            SelectionKind kind) = 0;
  virtual void select_extend(std::uint16_t col, std::uint16_t row, Side side) = 0;
  virtual void select_clear() = 0;
  // The selected text without trailing line feeds; none when empty.
  virtual std::optional<std::string> selection_text() const = 0;
  virtual std::optional<Link> link_at(std::uint16_t col, std::uint16_t row) const = 0;
  // Bytes for the program, or none when it did not ask for this event.
  virtual std::optional<std::string> mouse_report(const input::MouseEvent& event) const = 0;
  virtual std::string paste_bytes(std::string_view bytes) const = 0;
  virtual bool alt_screen() const = 0;
  // 1 block, 2 underline, 3 bar; any other code means block.
  virtual void set_default_cursor(std::uint8_t code) = 0;
  // Growing the rows adds blank rows at the bottom instead of pulling history back.
  virtual void set_grow_at_bottom(bool on) = 0;
  // The cursor cell on the screen (row 0 = top row of the screen).
  virtual CellPos cursor() const = 0;
  // Tags the cell under the cursor with image number `image`.
  virtual void mark_cursor(std::uint32_t image) = 0;
  // Tagged cells from `history_lines` above the view down to its last row.
  virtual std::vector<Mark> marks(std::size_t history_lines) const = 0;
};

}  // namespace vsl_term::engine
