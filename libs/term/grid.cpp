/*
 * Feeds program output to the emulator core and turns the core's state into frames. While the core
 * parses, it calls the listener, which queues events; feed and stop_sync hand these to the caller
 * afterwards. Changes that row damage does not cover, such as a new size or scroll position, set a
 * shared flag that makes the next snapshot send all rows. A snapshot picks the row spans, resets
 * the damage, then writes the header and the rows.
 */
#include "term/grid.h"

#include <algorithm>

#include "base/utf8.h"

namespace vsl_term::engine {

// The core calls these from inside its own operations, on the thread that
// called it; the Grid is used under its owner's lock, so no lock is needed here.
class Grid::Listener final : public vt::Handler {
 public:
  explicit Listener(Grid& grid) : grid_(grid) {}

  void reply(std::string_view bytes) override {
    events_.push_back(EngineEvent::reply(std::string(bytes)));
  }
  void bell() override { events_.push_back(EngineEvent::bell()); }
  void title(std::string_view text) override {
    events_.push_back(EngineEvent::title(base::utf8::sanitize(text)));
  }
  void clipboard_write(std::string_view, std::string_view text) override {
    events_.push_back(EngineEvent::clipboard(base::utf8::sanitize(text)));
  }
  // Reading the clipboard is never answered: the program gets nothing.
  std::optional<std::string> clipboard_read(std::string_view) override { return std::nullopt; }
  // Called in the middle of parsing, so the answer comes from the palette that feed or stop_sync
  // took just before.
  std::optional<std::uint32_t> colour_query(int slot) override {
    if (slot < 0) return std::nullopt;
    return index_colour(grid_.palette_, static_cast<std::uint32_t>(slot));
  }
  void synchronized_update(bool begin) override {
    // A repeated begin overwrites the instant, which moves the deadline on.
    if (begin)
      grid_.sync_begin_ = grid_.clock_.monotonic();
    else
      grid_.sync_begin_.reset();
  }

  std::vector<EngineEvent> events_;

 private:
  Grid& grid_;
};

namespace {

// Two columns are the least that can hold a wide character.
std::uint16_t clamp_cols(std::uint16_t cols) {
  return std::max<std::uint16_t>(cols, 2);
}
std::uint16_t clamp_rows(std::uint16_t rows) {
  return std::max<std::uint16_t>(rows, 1);
}

vt::Options core_options(std::uint16_t cols, std::uint16_t rows, std::size_t history) {
  vt::Options o;
  o.columns = clamp_cols(cols);
  o.rows = clamp_rows(rows);
  o.history = history;
  o.hold_synchronized = true;
  o.sync_limit = Grid::kSyncLimit;
  return o;
}

}  // namespace

// The order of the member declarations matters: listener_ must exist before term_ takes its
// pointer, and palette_ before drawn_ copies it. The size is clamped for the members too, so they
// agree with the core's.
Grid::Grid(std::uint16_t cols, std::uint16_t rows, std::size_t history, const base::Clock& clock)
    : clock_(clock),
      listener_(std::make_unique<Listener>(*this)),
      term_(core_options(cols, rows, history), listener_.get()),
      cols_(clamp_cols(cols)),
      rows_(clamp_rows(rows)),
      palette_(palette::active()),
      drawn_(palette_) {}

// Members are destroyed in reverse order, so palette_ and sync_begin_ go before term_. With the
// handler detached, the core cannot call back into them while it is destroyed.
Grid::~Grid() {
  term_.set_handler(nullptr);
}

// Appends in the order the events came and keeps what the caller's list already holds. Clearing
// the queue stops them from being delivered twice.
void Grid::drain(std::vector<EngineEvent>& events) {
  auto& queued = listener_->events_;
  std::move(queued.begin(), queued.end(), std::back_inserter(events));
  queued.clear();
}

void Grid::feed(std::string_view bytes, std::vector<EngineEvent>& events) {
  palette_ = palette::active();
  term_.feed(bytes);
  drain(events);
}

// Keeps the order of feed: the palette first, for colour queries, and the drain last, for events
// raised by end_sync.
void Grid::stop_sync(std::vector<EngineEvent>& events) {
  palette_ = palette::active();
  term_.end_sync();
  sync_begin_.reset();
  drain(events);
}

std::optional<base::Clock::Monotonic> Grid::sync_deadline() const {
  // An instant alone is not enough: the core must also still be in the mode. A begin at 1000 ms
  // gives a deadline of 1150 ms.
  if (!sync_begin_ || !term_.modes().synchronized_output) return std::nullopt;
  return *sync_begin_ + kSyncTimeout;
}

void Grid::resize(std::uint16_t cols, std::uint16_t rows) {
  cols = clamp_cols(cols);
  rows = clamp_rows(rows);
  // Compared after clamping, so asking for 0 columns on a grid of 2 with the same rows changes
  // nothing.
  if (cols == cols_ && rows == rows_) return;
  term_.resize(cols, rows);
  cols_ = cols;
  rows_ = rows;
  force_full_ = true;
}

void Grid::scroll(std::int32_t delta) {
  std::size_t before = term_.view_offset();
  if (delta == kScrollToBottom)
    term_.scroll_view_to_bottom();
  else
    term_.scroll_view(delta);
  // Scrolling further at either end of the history does not move the view and so costs no full
  // repaint.
  if (term_.view_offset() != before) force_full_ = true;
}

void Grid::set_default_cursor(std::uint8_t code) {
  default_cursor_ = code == kCursorUnderline || code == kCursorBar ? code : kCursorBlock;
  force_full_ = true;
}

void Grid::set_grow_at_bottom(bool on) {
  // The core's option has the opposite sense: growing at the bottom means not pulling history back
  // in.
  term_.set_pull_history_on_grow(!on);
}

bool Grid::alt_screen() const {
  return term_.modes().alt_screen;
}

CellPos Grid::cursor() const {
  vt::Cursor c = term_.cursor();
  return {c.col, c.row};
}

std::optional<std::string> Grid::mouse_report(const input::MouseEvent& event) const {
  const vt::Modes& m = term_.modes();
  input::MouseModes modes{
      .click = m.mouse == vt::MouseTracking::X10 || m.mouse == vt::MouseTracking::Normal,
      .drag = m.mouse == vt::MouseTracking::Button,
      .motion = m.mouse == vt::MouseTracking::Any,
      .sgr = m.mouse_encoding == vt::MouseEncoding::Sgr,
      .utf8 = m.mouse_encoding == vt::MouseEncoding::Utf8,
  };
  return input::mouse_report(modes, event);
}

std::string Grid::paste_bytes(std::string_view bytes) const {
  return input::paste_bytes(bytes, term_.modes().bracketed_paste);
}

std::uint32_t Grid::frame_modes() const {
  namespace mode = frame::mode;
  const vt::Modes& m = term_.modes();
  std::uint32_t bits = 0;
  if (m.cursor_keys) bits |= mode::kAppCursor;
  if (m.bracketed_paste) bits |= mode::kBracketedPaste;
  if (m.alt_screen) bits |= mode::kAltScreen;
  if (m.focus_events) bits |= mode::kFocusReports;
  // The tracking modes exclude each other, so at most one of the three mouse bits is set.
  switch (m.mouse) {
    case vt::MouseTracking::X10:
    case vt::MouseTracking::Normal:
      bits |= mode::kMouseClick;
      break;
    case vt::MouseTracking::Button:
      bits |= mode::kMouseDrag;
      break;
    case vt::MouseTracking::Any:
      bits |= mode::kMouseMotion;
      break;
    case vt::MouseTracking::None:
      break;
  }
  if (m.mouse_encoding == vt::MouseEncoding::Sgr) bits |= mode::kMouseSgr;
  if (m.alternate_scroll) bits |= mode::kAlternateScroll;
  if (m.keypad) bits |= mode::kAppKeypad;
  // Masked after the shift, so keyboard flags that do not fit their field cannot spill into other
  // mode bits.
  bits |= (static_cast<std::uint32_t>(term_.keyboard_flags()) << mode::kKeyboardShift) &
          mode::kKeyboardMask;
  return bits;
}

std::uint8_t Grid::cursor_shape() const {
  // With the view scrolled back, the cursor's row does not match the rows shown, so it is hidden.
  if (term_.view_offset() != 0 || !term_.modes().cursor_visible) return frame::shape::kHidden;
  switch (term_.cursor_style()) {
    case vt::CursorStyle::BlinkingBlock:
    case vt::CursorStyle::SteadyBlock:
      return frame::shape::kBlock;
    case vt::CursorStyle::BlinkingUnderline:
    case vt::CursorStyle::SteadyUnderline:
      return frame::shape::kUnderline;
    case vt::CursorStyle::BlinkingBar:
    case vt::CursorStyle::SteadyBar:
      return frame::shape::kBar;
    case vt::CursorStyle::Default:
      break;
  }
  // Returned as it is, so the kCursor codes must have the same values as those of frame::shape.
  return default_cursor_;
}

bool Grid::snapshot(frame::Bytes& out, std::uint32_t seq, bool full) {
  out.clear();
  palette::Palette now = palette::active();
  // A palette change alters how cells look without damaging them in the core.
  if (!now.same_as(drawn_)) force_full_ = true;
  drawn_ = now;
  palette_ = now;

  std::optional<Range> range = selection_range();
  const std::size_t offset = term_.view_offset();
  bool every_row = false;
  // While a selection exists each frame sends all rows, as moving its ends damages no cells.
  if (full || force_full_ || range) {
    every_row = true;
    selection_shown_ = range.has_value();
  } else if (selection_shown_) {
    // One more full frame after the selection has gone, to paint over its highlight.
    every_row = true;
    selection_shown_ = false;
  } else {
    every_row = term_.damage_all();
  }

  // The rows to send and the span of each.
  spans_.clear();
  bool whole = true;
  for (std::uint16_t r = 0; r < rows_; ++r) {
    if (every_row) {
      spans_.push_back({r, 0, cols_});
      continue;
    }
    const int line = static_cast<int>(r) - static_cast<int>(offset);
    if (line < 0) continue;  // history lines do not change under the view
    vt::Damage d = term_.damage(static_cast<std::uint16_t>(line));
    if (d.empty()) {
      whole = false;
      continue;
    }
    // Repaint the neighbours too: a change can alter how the cells next to it draw.
    std::uint16_t x0 = d.x0 > 0 ? d.x0 - 1 : 0;
    // The last changed column is inclusive and this end is not, hence 2: damage on columns 4 to 6
    // is sent as [3, 8).
    std::uint16_t x1 = static_cast<std::uint16_t>(std::min<unsigned>(cols_, d.x1 + 2u));
    if (x0 != 0 || x1 != cols_) whole = false;
    spans_.push_back({r, x0, x1});
  }
  // Catches the history rows as well, which were passed over above without clearing `whole`.
  if (spans_.size() != rows_) whole = false;
  // Must follow the loop that reads the damage; the spans now hold what is still to be painted.
  term_.reset_damage();
  force_full_ = false;

  vt::Cursor cursor = term_.cursor();
  frame::encode_header(out, frame::Header{
                                .full = whole,
                                .cols = cols_,
                                .rows = rows_,
                                .cursor_col = cursor.col,
                                .cursor_row = cursor.row,
                                .cursor_shape = cursor_shape(),
                                .modes = frame_modes(),
                                .scroll_offset = static_cast<std::uint32_t>(offset),
                                .history = static_cast<std::uint32_t>(term_.history_size()),
                                .seq = seq,
                                .row_count = static_cast<std::uint16_t>(spans_.size()),
                            });
  // A frame without rows is still a result: its header can carry a moved cursor or changed modes.
  if (spans_.empty()) return true;

  const ColourTable colours(
      palette_, [this](unsigned slot) { return term_.colour_slot(static_cast<int>(slot)); });
  paint_rows(out, colours, range);
  return true;
}

}  // namespace vsl_term::engine
