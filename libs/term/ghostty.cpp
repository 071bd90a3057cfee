/*
 * Runs a ghostty_vt terminal as the engine behind a pane. Program output is written into term_,
 * whose callbacks only leave replies, bells, clipboard texts, a title flag and the start of a
 * synchronized update in shared_; collect hands these to the caller once the write is done. The
 * picture in render_ is refreshed separately from the terminal, so it can keep the screen from
 * before an update while the terminal parses on. Changes that touch the whole picture, such as a
 * new size, palette or view position, set force_full_.
 */
#include "term/ghostty.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "base/utf8.h"
#include "term/cell_colour.h"
#include "term/ghostty_text.h"

namespace vsl_term::ghostty {

namespace {

// The process-wide clipboard reader. Read under the shared lock; the reader
// itself is called after the lock is released, since it may block while the
// host asks its viewers.
std::shared_mutex reader_lock;
ClipboardReader reader_slot;

ClipboardReader current_reader() {
  std::shared_lock lock(reader_lock);
  return reader_slot;
}

// Clipboard items of these MIME types are text.
bool is_plain_text(std::string_view mime) {
  return mime.starts_with("text/plain");
}

constexpr std::uint16_t kCellWidth = 8;
constexpr std::uint16_t kCellHeight = 16;

std::uint16_t clamp_cols(std::uint16_t cols) {
  return std::max<std::uint16_t>(cols, 2);
}
std::uint16_t clamp_rows(std::uint16_t rows) {
  return std::max<std::uint16_t>(rows, 1);
}

// The kit keeps some room beyond the history the owner asked for, so that a
// line scrolled off is not lost before the owner's bound.
std::size_t kit_history(std::uint64_t history) {
  // No history asked for means no extra room either. Otherwise 1000 becomes 2024, and the cap
  // comes before the addition so that a huge request cannot wrap round.
  if (history == 0) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(history, 1u << 30) + 1024);
}

}  // namespace

void set_clipboard_reader(ClipboardReader reader) {
  std::unique_lock lock(reader_lock);
  reader_slot = std::move(reader);
}

Ghostty::Ghostty(std::uint16_t cols, std::uint16_t rows, std::uint64_t history,
                 const base::Clock& clock)
    : clock_(clock),
      term_(clamp_cols(cols), clamp_rows(rows), kit_history(history)),
      cols_(clamp_cols(cols)),
      rows_(clamp_rows(rows)) {
  // The size callback answers from shared_, so the size is put there before the callbacks are
  // installed.
  shared_.cols = cols_;
  shared_.rows = rows_;
  // Clipboard reads get a callback only if a reader is set by now; which reader answers is looked
  // up again at each request.
  install_callbacks(static_cast<bool>(current_reader()));
  term_.resize(cols_, rows_, kCellWidth, kCellHeight);
  // Cells of one unit on a 4 by 4 screen are enough for probe_mouse, whose test point 1.5, 1.5
  // lies in the middle of a cell.
  mouse_.set_geometry({.screen_width = 4, .screen_height = 4, .cell_width = 1, .cell_height = 1});
  apply_palette(true);
  const char* cluster = std::getenv("VSL_GRAPHEME_CLUSTER");
  // Only the exact value "0" turns clustering off; an unset or empty variable leaves it on.
  if (!cluster || std::string_view(cluster) != "0")
    term_.set_mode(ghostty_vt::mode::kGraphemeClusters, true);
  // Frames made during an update the program opened before the first frame
  // show the empty screen.
  render_.update(term_);
}

Ghostty::~Ghostty() {
  // Tracked references go before the terminal they point into.
  anchor_.reset();
  marks_.clear();
}

// The callbacks capture this, so the engine must stay at its address for as long as the terminal
// can call them.
void Ghostty::install_callbacks(bool answer_clipboard_reads) {
  ghostty_vt::Callbacks cb;
  cb.write_back = [this](std::string_view bytes) {
    auto& events = shared_.events;
    // Replies that follow one another are joined, so "A" and "B" leave as one event "AB". A bell
    // between them keeps them apart, which preserves the order.
    if (!events.empty() && events.back().kind == engine::EngineEvent::Kind::Reply)
      events.back().data.append(bytes);
    else
      events.push_back(engine::EngineEvent::reply(std::string(bytes)));
  };
  cb.bell = [this] { shared_.events.push_back(engine::EngineEvent::bell()); };
  // Only a flag is set here; the title is read in collect, so several changes within one write
  // give one event with the last title.
  cb.title_changed = [this] { shared_.title_changed = true; };
  cb.clipboard_write = [this](std::span<const ghostty_vt::ClipboardItem> items) {
    for (const auto& item : items) {
      // The first text item wins and the rest are ignored. An item without a type counts as text.
      if (item.mime.empty() || is_plain_text(item.mime)) {
        shared_.events.push_back(engine::EngineEvent::clipboard(base::utf8::sanitize(item.data)));
        return;
      }
    }
  };
  if (answer_clipboard_reads) {
    cb.clipboard_read = [](std::span<const std::string> types) {
      std::vector<ghostty_vt::ClipboardItem> answer;
      if (!std::ranges::any_of(types, is_plain_text)) return answer;
      ClipboardReader reader = current_reader();
      if (!reader) return answer;
      if (auto text = reader()) answer.push_back({"text/plain", std::move(*text)});
      return answer;
    };
  }
  cb.size_request = [this] {
    return std::optional<ghostty_vt::SizeReport>(
        {.rows = shared_.rows, .cols = shared_.cols, .cell_width = kCellWidth,
         .cell_height = kCellHeight});
  };
  cb.device_attributes = [] {
    // A VT220-class terminal with ANSI colour; secondary: type 1, version 10.
    return std::optional<ghostty_vt::DeviceAttributes>(ghostty_vt::DeviceAttributes{
        .conformance_level = 62, .features = {22}, .device_type = 1, .firmware_version = 10});
  };
  cb.synchronized_update = [this](bool started) {
    // The start time also serves as the sign that an update is open, which feed, stop_sync and
    // sync_deadline test.
    if (started)
      shared_.sync_start = clock_.monotonic();
    else
      shared_.sync_start.reset();
  };
  term_.set_callbacks(std::move(cb));
}

void Ghostty::collect(std::vector<engine::EngineEvent>& events) {
  // The title event is added after the others, so it follows the replies and bells of the same
  // write wherever the title stood in the output.
  if (shared_.title_changed) {
    shared_.title_changed = false;
    shared_.events.push_back(engine::EngineEvent::title(base::utf8::sanitize(term_.title())));
  }
  std::ranges::move(shared_.events, std::back_inserter(events));
  shared_.events.clear();
}

void Ghostty::apply_palette(bool force) {
  const palette::keeper::Active active = palette::keeper::active();
  // An unchanged generation means the palette is already applied, and returning here avoids a
  // needless full frame. The constructor forces the first pass.
  if (!force && active.generation == palette_generation_) return;
  palette_generation_ = active.generation;
  palette_ = active.palette;
  ghostty_vt::ColourTable table{};
  const palette::Palette cube{};  // the cube and grey ramp need no theme
  for (std::uint32_t i = 0; i < 256; ++i)
    table[i] = i < 16 ? palette_.ansi16[i].packed() : engine::index_colour(cube, i);
  term_.set_palette(table);
  term_.set_default_foreground(palette_.fg.packed());
  term_.set_default_background(palette_.bg.packed());
  force_full_ = true;
}

// --- output and synchronized updates -----------------------------------------

void Ghostty::feed(std::string_view bytes, std::vector<engine::EngineEvent>& events) {
  // During an open update render_ must keep its earlier picture, so the bytes are written without
  // the search below.
  if (shared_.sync_start) {
    term_.write(bytes);
    collect(events);
    return;
  }
  // Where the last begin sequence that no later end closes stands.
  constexpr std::string_view kSync = "\x1b[?2026";
  // For "a", begin, "b", end, "c", begin, "d", the end cancels the first begin and open points at
  // the second, so the picture kept shows a, b and c.
  std::optional<std::size_t> open;
  for (std::size_t at = bytes.find(kSync); at != std::string_view::npos;
       at = bytes.find(kSync, at + 1)) {
    if (at + kSync.size() >= bytes.size()) break;
    const char final = bytes[at + kSync.size()];
    if (final == 'h')
      open = at;
    else if (final == 'l')
      open.reset();
  }
  if (open) {
    // Frames shown during the update show the screen of just before it.
    term_.write(bytes.substr(0, *open));
    render_.update(term_);
    // The rest starts with the begin sequence itself, so the terminal enters the update only after
    // render_ has been refreshed.
    term_.write(bytes.substr(*open));
  } else {
    term_.write(bytes);
  }
  collect(events);
}

void Ghostty::end_sync_mode() {
  if (!shared_.sync_start) return;
  // The start time and the terminal's mode describe the same update and are cleared together.
  shared_.sync_start.reset();
  term_.set_mode(ghostty_vt::mode::kSynchronizedOutput, false);
}

void Ghostty::stop_sync(std::vector<engine::EngineEvent>& events) {
  // If the program has already ended the update itself, no full frame is forced and only the
  // waiting events are handed over.
  if (shared_.sync_start) {
    end_sync_mode();
    force_full_ = true;
  }
  collect(events);
}

std::optional<base::Clock::Monotonic> Ghostty::sync_deadline() const {
  if (!shared_.sync_start) return std::nullopt;
  return *shared_.sync_start + kSyncTimeout;
}

// --- size, view and modes ------------------------------------------------------

void Ghostty::resize(std::uint16_t cols, std::uint16_t rows) {
  // Clamping comes before the comparison, so asking for 1 by 0 twice is seen as 2 by 1 both times
  // and the second call does nothing.
  cols = clamp_cols(cols);
  rows = clamp_rows(rows);
  if (cols == cols_ && rows == rows_) return;
  cols_ = shared_.cols = cols;
  rows_ = shared_.rows = rows;
  // The picture held during an update has the old size, so the update is ended before the terminal
  // is resized.
  end_sync_mode();
  term_.resize(cols, rows, kCellWidth, kCellHeight);
  force_full_ = true;
}

void Ghostty::scroll(std::int32_t delta) {
  const std::uint64_t before = term_.scrollbar().offset;
  // kScrollToBottom is the smallest 32-bit value, the one that cannot be negated, so it has to be
  // caught before the sign is turned.
  if (delta == engine::kScrollToBottom)
    term_.scroll_viewport_bottom();
  else
    term_.scroll_viewport(-delta);
  // At either end of the history the offset stays put, and no full frame is forced.
  if (term_.scrollbar().offset != before) force_full_ = true;
}

void Ghostty::set_default_cursor(std::uint8_t code) {
  using ghostty_vt::CursorStyle;
  const CursorStyle style = code == engine::kCursorUnderline ? CursorStyle::Underline
                            : code == engine::kCursorBar     ? CursorStyle::Bar
                                                             : CursorStyle::Block;
  term_.set_default_cursor(style, false);
  force_full_ = true;
}

void Ghostty::set_grow_at_bottom(bool on) {
  term_.set_grow_pulls_history(!on);
}

bool Ghostty::alt_screen() const {
  return term_.alt_screen();
}

engine::CellPos Ghostty::cursor() const {
  return {term_.cursor_col(), term_.cursor_row()};
}

std::string Ghostty::paste_bytes(std::string_view bytes) const {
  return input::paste_bytes(bytes, term_.mode(ghostty_vt::mode::kBracketedPaste));
}

// Which kinds of mouse event the program asked for, found by encoding one test
// event of each kind under the program's modes.
Ghostty::MouseSwitches Ghostty::probe_mouse() const {
  // The kinds are tried from the widest to the narrowest and the first hit returns, so at most one
  // switch is set: a program that wants all motion gets motion alone.
  MouseSwitches s;
  if (!term_.mouse_tracking()) return s;
  using ghostty_vt::MouseAction;
  using ghostty_vt::MouseButton;
  mouse_.set_from_terminal(term_);
  // Motion with a button held is also reported in drag mode, so motion without a button must be
  // tried first to tell the two apart.
  mouse_.set_any_button_pressed(false);
  if (!mouse_.encode({MouseAction::Motion, std::nullopt, 1.5f, 1.5f}).empty()) {
    s.motion = true;
    return s;
  }
  mouse_.set_any_button_pressed(true);
  if (!mouse_.encode({MouseAction::Motion, MouseButton::Left, 1.5f, 1.5f}).empty()) {
    s.drag = true;
    return s;
  }
  s.click = !mouse_.encode({MouseAction::Press, MouseButton::Left, 1.5f, 1.5f}).empty();
  return s;
}

std::optional<std::string> Ghostty::mouse_report(const input::MouseEvent& event) const {
  // The encoder serves only the probe; the bytes for the program are built by input::mouse_report
  // from these switches.
  const MouseSwitches s = probe_mouse();
  const input::MouseModes modes{.click = s.click,
                                .drag = s.drag,
                                .motion = s.motion,
                                .sgr = term_.mode(ghostty_vt::mode::kMouseSgr),
                                .utf8 = term_.mode(ghostty_vt::mode::kMouseUtf8)};
  return input::mouse_report(modes, event);
}

std::uint32_t Ghostty::frame_modes() const {
  namespace m = frame::mode;
  using namespace ghostty_vt::mode;
  std::uint32_t bits = 0;
  if (term_.mode(kCursorKeys)) bits |= m::kAppCursor;
  if (term_.mode(kBracketedPaste)) bits |= m::kBracketedPaste;
  if (term_.alt_screen()) bits |= m::kAltScreen;
  if (term_.mode(kFocusEvents)) bits |= m::kFocusReports;
  const MouseSwitches s = probe_mouse();
  if (s.click) bits |= m::kMouseClick;
  if (s.drag) bits |= m::kMouseDrag;
  if (s.motion) bits |= m::kMouseMotion;
  if (term_.mode(kMouseSgr)) bits |= m::kMouseSgr;
  if (term_.mode(kAlternateScroll)) bits |= m::kAlternateScroll;
  if (term_.mode(kKeypad)) bits |= m::kAppKeypad;
  // The mask leaves room for five flag bits above the shift, so flags of 5 become 0x1400 and
  // higher bits are dropped.
  bits |= (std::uint32_t{term_.keyboard_flags()} << m::kKeyboardShift) & m::kKeyboardMask;
  return bits;
}

// --- text ----------------------------------------------------------------------

std::string Ghostty::row_text(std::uint32_t screen_row) const {
  // Rows are counted from the oldest history line, so the screen's top row comes after all of the
  // history.
  std::u32string text;
  for (std::uint16_t c = 0; c < cols_; ++c) {
    auto ref = term_.ref({ghostty_vt::Coord::Screen, c, screen_row});
    if (!ref) break;
    const ghostty_vt::Wide wide = term_.wide(*ref);
    // A wide character fills two cells; skipping the second keeps a stray space from following it.
    if (wide == ghostty_vt::Wide::SpacerTail) continue;
    std::u32string_view g = term_.graphemes(*ref);
    // An empty cell counts as a space so that later text keeps its distance: "a", empty, "b" gives
    // "a b".
    if (g.empty())
      text += U' ';
    else
      text += g;
  }
  return text::trimmed_utf8(text);
}

std::string Ghostty::screen_text() const {
  const ghostty_vt::Scrollbar bar = term_.scrollbar();
  // With 130 rows in total and 30 in view, the history is 100 rows and the screen starts at row
  // 100.
  const std::uint64_t history = bar.total - bar.len;
  std::string out;
  std::size_t keep = 0;  // length up to the last non-empty row
  for (std::uint16_t r = 0; r < term_.rows(); ++r) {
    std::string line = row_text(static_cast<std::uint32_t>(history + r));
    out += line;
    out += '\n';
    // Inner empty rows stay and trailing ones go: rows "a", "", "b", "" end up as "a", an empty
    // line and "b".
    if (!line.empty()) keep = out.size();
  }
  out.resize(keep);
  // A wholly empty screen still gives one line feed.
  if (out.empty()) out.push_back('\n');
  return out;
}

std::vector<std::string> Ghostty::history_tail(std::size_t lines) const {
  const ghostty_vt::Scrollbar bar = term_.scrollbar();
  const std::uint64_t history = bar.total - bar.len;
  // The bound keeps history - n from wrapping below zero: 5 lines of a 3-line history give rows 0
  // to 2, of a 100-line history rows 95 to 99.
  const std::uint64_t n = std::min<std::uint64_t>(lines, history);
  std::vector<std::string> out;
  out.reserve(n);
  for (std::uint64_t row = history - n; row < history; ++row)
    out.push_back(row_text(static_cast<std::uint32_t>(row)));
  return out;
}

}  // namespace vsl_term::ghostty
