#pragma once
// ghostty_vt::Terminal: the terminal kit the keeper's engine back end is
// built on. Program output goes in through write(); the kit answers the
// program's queries through its callbacks, keeps the screen with its history,
// modes, colours and selection, and hands out cell references (valid until
// the next change) and tracked references (which follow their text while
// lines scroll).
//
// Rows are counted in one of three spaces (Coord): the active screen (0 = top
// screen row), the viewport (0 = top row of the view, which may be scrolled
// back) and the whole screen (0 = the oldest history line kept).
//
// A Terminal is used by one thread at a time; callbacks run inside the call
// that caused them, on that thread, and must not call back into the Terminal.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vt/terminal.h"

namespace ghostty_vt {

// A colour as the program chose it.
struct Colour {
  enum class Kind : std::uint8_t { None, Palette, Rgb };
  Kind kind = Kind::None;
  std::uint8_t index = 0;  // Kind::Palette
  std::uint32_t rgb = 0;   // Kind::Rgb: 0x00RRGGBB
  static Colour palette(std::uint8_t i) { return {Kind::Palette, i, 0}; }
  static Colour direct(std::uint32_t c) { return {Kind::Rgb, 0, c & 0xFFFFFF}; }
  bool is_none() const { return kind == Kind::None; }
  bool operator==(const Colour&) const = default;
};

enum class Underline : std::uint8_t { None, Single, Double, Curly, Dotted, Dashed };

struct Style {
  Colour fg, bg, underline_colour;
  bool bold = false, faint = false, italic = false, blink = false, inverse = false,
       invisible = false, strikethrough = false, overline = false;
  Underline underline = Underline::None;
  bool is_default() const { return *this == Style{}; }
  bool operator==(const Style&) const = default;
};

// How a cell takes part in a double-width character.
enum class Wide : std::uint8_t {
  Narrow,
  Wide,        // first column of a two-column character
  SpacerTail,  // its second column
  SpacerHead,  // last column of a row held free for a wide character that wrapped
};

enum class CursorStyle : std::uint8_t { Block, Bar, Underline, BlockHollow };

enum class Coord : std::uint8_t { Active, Viewport, Screen };

struct Point {
  Coord coord = Coord::Active;
  std::uint16_t col = 0;
  std::uint32_t row = 0;
  bool operator==(const Point&) const = default;
};

// A cell of the terminal at one moment; use it before the next change.
class CellRef {
 public:
  bool operator==(const CellRef&) const = default;

 private:
  friend class Terminal;
  friend class TrackedRef;
  CellRef(int line, std::uint16_t col) : line_(line), col_(col) {}
  int line_ = 0;  // the core's line number: 0 top screen row, negative history
  std::uint16_t col_ = 0;
};

// A reference that follows its cell's text while lines scroll; it loses its
// value when that line is cleared away or leaves the history. Freed with the
// object; it must not outlive its Terminal.
class TrackedRef {
 public:
  TrackedRef() = default;
  TrackedRef(TrackedRef&& other) noexcept { *this = std::move(other); }
  TrackedRef& operator=(TrackedRef&& other) noexcept;
  ~TrackedRef();
  bool has_value() const;
  std::optional<CellRef> snapshot() const;

 private:
  friend class Terminal;
  TrackedRef(vt::Terminal* core, vt::CellRef id) : core_(core), id_(id) {}
  vt::Terminal* core_ = nullptr;
  vt::CellRef id_ = 0;
};

// First and last cell, inclusive, in screen coordinates.
struct Selection {
  Point start;
  Point end;
  bool operator==(const Selection&) const = default;
};

struct Scrollbar {
  std::uint64_t total = 0;   // lines held, history and screen
  std::uint64_t offset = 0;  // screen row at the top of the view
  std::uint64_t len = 0;     // rows of the view
};

struct ClipboardItem {
  std::string mime;  // may be empty: plain text
  std::string data;
};

struct SizeReport {
  std::uint16_t rows = 0, cols = 0, cell_width = 0, cell_height = 0;
};

// The answer to the program's device-attribute requests.
struct DeviceAttributes {
  std::uint16_t conformance_level = 0;  // primary: 62 for a VT220-class terminal
  std::vector<std::uint16_t> features;  // primary: one number per feature
  std::uint16_t device_type = 0;        // secondary
  std::uint16_t firmware_version = 0;   // secondary
  std::uint16_t rom_cartridge = 0;      // secondary
};

// Every callback may be left empty.
struct Callbacks {
  // Answers to the program's queries, to be written back to it.
  std::function<void(std::string_view bytes)> write_back;
  std::function<void()> bell;
  // Read the new title with Terminal::title().
  std::function<void()> title_changed;
  // The program placed text on a clipboard (OSC 52), offered as these items.
  std::function<void(std::span<const ClipboardItem> items)> clipboard_write;
  // The program asks for clipboard content of one of these MIME types; the
  // first item of a text type answers it, no item leaves it unanswered. When
  // empty, clipboard reads are never answered. May block.
  std::function<std::vector<ClipboardItem>(std::span<const std::string> mime_types)>
      clipboard_read;
  // Pixel sizes for the program's size reports; none: the kit's own.
  std::function<std::optional<SizeReport>()> size_request;
  // None: the kit's own answer.
  std::function<std::optional<DeviceAttributes>()> device_attributes;
  // A synchronized update (mode 2026) began (true) or ended (false).
  std::function<void(bool started)> synchronized_update;
};

// A mode as the program names it: DEC private (CSI ? n h) or ANSI (CSI n h).
struct Mode {
  std::uint16_t value = 0;
  bool ansi = false;
};
namespace mode {
inline constexpr Mode kInsert{4, true};
inline constexpr Mode kCursorKeys{1};
inline constexpr Mode kOrigin{6};
inline constexpr Mode kCursorVisible{25};
inline constexpr Mode kKeypad{66};
inline constexpr Mode kFocusEvents{1004};
inline constexpr Mode kMouseUtf8{1005};
inline constexpr Mode kMouseSgr{1006};
inline constexpr Mode kAlternateScroll{1007};
inline constexpr Mode kBracketedPaste{2004};
inline constexpr Mode kSynchronizedOutput{2026};
inline constexpr Mode kGraphemeClusters{2027};
}  // namespace mode

using ColourTable = std::array<std::uint32_t, 256>;

class Terminal {
 public:
  // `max_scrollback`: history lines kept above the screen (0 keeps none).
  Terminal(std::uint16_t cols, std::uint16_t rows, std::size_t max_scrollback);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // --- options --------------------------------------------------------------
  void set_callbacks(Callbacks callbacks);
  void set_palette(const ColourTable& colours);
  void set_default_foreground(std::uint32_t rgb);
  void set_default_background(std::uint32_t rgb);
  // The cursor used while the program has not chosen one.
  void set_default_cursor(CursorStyle style, bool blinking);
  // Growing the screen by rows pulls history lines back into view.
  void set_grow_pulls_history(bool on);
  void set_mode(Mode mode, bool on);
  bool mode(Mode mode) const;

  // --- input and size -------------------------------------------------------
  void write(std::string_view bytes);
  void resize(std::uint16_t cols, std::uint16_t rows, std::uint16_t cell_width,
              std::uint16_t cell_height);

  // --- state ----------------------------------------------------------------
  std::uint16_t cols() const;
  std::uint16_t rows() const;
  std::uint16_t cursor_col() const;  // active screen
  std::uint16_t cursor_row() const;
  bool cursor_visible() const;
  CursorStyle cursor_style() const;  // the program's, or the default
  bool alt_screen() const;
  bool mouse_tracking() const;
  std::uint8_t keyboard_flags() const;  // progressive keyboard enhancement, five bits
  std::string_view title() const;
  Scrollbar scrollbar() const;
  // Colours with the program's changes (OSC 4, 10, 11) applied.
  ColourTable colours() const;
  std::uint32_t foreground() const;
  std::uint32_t background() const;
  std::uint32_t default_foreground() const { return default_fg_; }
  std::uint32_t default_background() const { return default_bg_; }

  // --- the view -------------------------------------------------------------
  void scroll_viewport_bottom();
  // Negative deltas go up, into the history.
  void scroll_viewport(int delta);

  // --- cells ----------------------------------------------------------------
  // None when the point lies outside what is held.
  std::optional<CellRef> ref(Point point) const;
  std::optional<Point> point_of(const CellRef& ref, Coord coord) const;
  TrackedRef track(const CellRef& ref);
  // The code points of a cell (a grapheme cluster keeps up to 128): none for
  // an empty cell or a spacer.
  std::u32string_view graphemes(const CellRef& ref) const;
  Style style(const CellRef& ref) const;
  Wide wide(const CellRef& ref) const;
  // Empty when the cell carries no hyperlink.
  std::string_view hyperlink_uri(const CellRef& ref) const;
  // The cell's row goes on in the next row (a soft wrap).
  bool row_wrapped(const CellRef& ref) const;

  // --- selection ------------------------------------------------------------
  // The selection follows its text as lines scroll.
  void set_selection(std::optional<Selection> selection);
  std::optional<Selection> selection() const;
  // The word around a cell (ending at any of `boundary`), or the logical line
  // (soft-wrapped rows joined); none for a cell on a boundary character.
  std::optional<Selection> select_word(const CellRef& ref, std::u32string_view boundary) const;
  std::optional<Selection> select_line(const CellRef& ref) const;

  // Plain text of a selection: rows joined by line feeds except at soft
  // wraps, trailing white space of each row removed.
  std::string format_plain(const Selection& selection) const;

 private:
  class Listener;
  friend class RenderState;
  friend class MouseEncoder;

  std::optional<int> line_of(Point point) const;
  Point screen_point(int line, std::uint16_t col) const;

  std::unique_ptr<Listener> listener_;
  vt::Terminal core_;
  ColourTable palette_{};
  std::uint32_t default_fg_ = 0xFFFFFF;
  std::uint32_t default_bg_ = 0x000000;
  CursorStyle default_cursor_ = CursorStyle::Block;
  std::optional<vt::CellRef> sel_start_, sel_end_;
};

}  // namespace ghostty_vt
