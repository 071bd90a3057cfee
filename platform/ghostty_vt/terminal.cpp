/*
 * Puts the kit's interface on top of a vt::Terminal core. Program bytes go through write() into
 * the core, whose questions and events come back through Listener to the owner's callbacks. Cell
 * access turns a Point into the core's line number (0 is the top screen row, history is negative)
 * in line_of(); screen_point() and point_of() turn lines back into points. The owner's colours are
 * kept here, apart from the program's changes in the core, and the two are merged when read. The
 * selection is a pair of tracked core references, which have to be released while the core still
 * exists.
 */
#include "platform/ghostty_vt/terminal.h"

#include <algorithm>
#include <string>

#include "platform/ghostty_vt/convert.h"

namespace ghostty_vt {

namespace {

constexpr std::string_view kPlainText = "text/plain;charset=utf-8";
// Code points one grapheme cluster keeps: more than a frame carries (64), so
// that cutting them is the owner's choice, yet bounded, since a program can
// send any number of combining marks.
constexpr std::size_t kMaxCluster = 128;

// A prefix match, so "text/plain" passes with or without a charset parameter; an empty type counts
// as plain text.
bool is_text_type(std::string_view mime) {
  return mime.empty() || mime.starts_with("text/plain");
}

// Joins the numbers with semicolons between intro and final byte: "\x1b[?" with {62, 22} and 'c'
// gives "\x1b[?62;22c". An empty list leaves just intro and final byte.
std::string number_list(std::string_view intro, std::span<const std::uint16_t> numbers,
                        char final) {
  std::string out(intro);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += ';';
    out += std::to_string(numbers[i]);
  }
  out += final;
  return out;
}

}  // namespace

// Turns the core's calls into the kit's callbacks.
class Terminal::Listener final : public vt::Handler {
 public:
  // Runs before the owner's other members are initialized, so it may store the reference but not
  // read through it.
  explicit Listener(const Terminal& owner) : owner_(owner) {}

  void reply(std::string_view bytes) override {
    if (cb.write_back) cb.write_back(bytes);
  }
  void bell() override {
    if (cb.bell) cb.bell();
  }
  void title(std::string_view) override {
    if (cb.title_changed) cb.title_changed();
  }
  void clipboard_write(std::string_view, std::string_view text) override {
    if (!cb.clipboard_write) return;
    // The span points at this local item, so a callback has to copy whatever it wants to keep.
    const ClipboardItem item{std::string(kPlainText), std::string(text)};
    cb.clipboard_write(std::span(&item, 1));
  }
  std::optional<std::string> clipboard_read(std::string_view) override {
    if (!cb.clipboard_read) return std::nullopt;
    const std::string wanted(kPlainText);
    // Items are tried in the order the callback returned them. The returned vector lives until the
    // loop ends, so the match can be moved out instead of copied.
    for (ClipboardItem& item : cb.clipboard_read(std::span(&wanted, 1)))
      if (is_text_type(item.mime)) return std::move(item.data);
    return std::nullopt;
  }
  // Answers from the owner's colours, without the program's changes: 0 to 255 index the palette,
  // 257 is the background, and any other slot gets the foreground.
  std::optional<std::uint32_t> colour_query(int slot) override {
    if (slot >= 0 && slot < 256) return owner_.palette_[static_cast<std::size_t>(slot)];
    if (slot == 257) return owner_.default_bg_;
    return owner_.default_fg_;
  }
  // With {62, {22}, 1, 10, 0} from the callback, a primary request yields "\x1b[?62;22c" and a
  // secondary one "\x1b[>1;10;0c". Without a callback, or when it returns none, the base class
  // answers; a kind other than these two yields an empty string.
  std::string device_attributes(vt::DeviceAttributes kind) override {
    std::optional<DeviceAttributes> da;
    if (cb.device_attributes) da = cb.device_attributes();
    if (!da) return vt::Handler::device_attributes(kind);
    if (kind == vt::DeviceAttributes::Primary) {
      std::vector<std::uint16_t> numbers{da->conformance_level};
      numbers.insert(numbers.end(), da->features.begin(), da->features.end());
      return number_list("\x1b[?", numbers, 'c');
    }
    if (kind == vt::DeviceAttributes::Secondary) {
      const std::uint16_t numbers[] = {da->device_type, da->firmware_version, da->rom_cartridge};
      return number_list("\x1b[>", numbers, 'c');
    }
    return {};
  }
  // The owner's report wins, though just its cell size is used here. Otherwise the size from the
  // last resize() applies, or 8 by 16 before the first one.
  std::pair<std::uint16_t, std::uint16_t> cell_pixels() override {
    if (cb.size_request)
      if (auto size = cb.size_request()) return {size->cell_width, size->cell_height};
    return {cell_width, cell_height};
  }
  // The core reports every begin sequence; the kit reports the update's
  // start and end once each.
  void synchronized_update(bool begin) override {
    // Repeated begins, and ends with no update open, change nothing and stop here.
    if (begin == open) return;
    open = begin;
    if (cb.synchronized_update) cb.synchronized_update(begin);
  }

  Callbacks cb;
  bool open = false;
  std::uint16_t cell_width = 8, cell_height = 16;

 private:
  const Terminal& owner_;
};

// --- tracked references ------------------------------------------------------

TrackedRef& TrackedRef::operator=(TrackedRef&& other) noexcept {
  if (this != &other) {
    // The reference held so far has to be released before its id is overwritten, or the core would
    // go on tracking it. Nulling the other object's core keeps its destructor from untracking the
    // id that now belongs here.
    if (core_) core_->untrack(id_);
    core_ = std::exchange(other.core_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

TrackedRef::~TrackedRef() {
  // A default-constructed or moved-from reference has a null core and owns nothing to release.
  if (core_) core_->untrack(id_);
}

bool TrackedRef::has_value() const {
  return snapshot().has_value();
}

// Asks the core for the position on each call, since the line number changes as text scrolls. None
// when there is no core or the core no longer has a point for the id.
std::optional<CellRef> TrackedRef::snapshot() const {
  if (!core_) return std::nullopt;
  auto p = core_->point(id_);
  if (!p) return std::nullopt;
  return CellRef(p->line, p->col);
}

// --- terminal ----------------------------------------------------------------

namespace {
vt::Options core_options(std::uint16_t cols, std::uint16_t rows, std::size_t history) {
  vt::Options o;
  // A size of 0 is raised to 1, here and in resize(), so the core is never given an empty screen.
  o.columns = std::max<std::uint16_t>(cols, 1);
  o.rows = std::max<std::uint16_t>(rows, 1);
  o.history = history;
  o.hold_synchronized = false;  // the owner decides what to show during an update
  o.max_cluster = kMaxCluster;
  return o;
}
}  // namespace

// listener_ is declared before core_, so it is already built when its pointer is handed to the
// core, and it is destroyed after the core. Swapping the two members would pass a pointer that is
// not set yet.
Terminal::Terminal(std::uint16_t cols, std::uint16_t rows, std::size_t max_scrollback)
    : listener_(std::make_unique<Listener>(*this)),
      core_(core_options(cols, rows, max_scrollback), listener_.get()) {
  // Until the owner sets its own: the xterm colours, cube and grey ramp.
  static constexpr std::uint32_t kBasic[16] = {
      0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
      0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  // Maps a cube step of 0 to 5 to a channel value: 0, 95, 135, 175, 215, 255.
  auto level = [](std::uint32_t l) { return l == 0 ? 0u : 55 + 40 * l; };
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = 0;
    if (i < 16) {
      c = kBasic[i];
    } else if (i < 232) {
      // The 6x6x6 cube, with n = 36 * red + 6 * green + blue. Index 110 gives n = 94, steps 2, 3
      // and 4, and so 0x87AFD7.
      const std::uint32_t n = i - 16;
      c = level(n / 36) << 16 | level(n / 6 % 6) << 8 | level(n % 6);
    } else {
      // 24 greys in steps of 10, from 0x080808 at index 232 to 0xEEEEEE at 255.
      const std::uint32_t g = 8 + 10 * (i - 232);
      c = g << 16 | g << 8 | g;
    }
    palette_[i] = c;
  }
}

Terminal::~Terminal() {
  // Untracks the two selection ends while the core is alive; the handler is then detached before
  // the members are destroyed.
  set_selection(std::nullopt);
  core_.set_handler(nullptr);
}

void Terminal::set_callbacks(Callbacks callbacks) {
  // Replaces the whole set, so a callback left empty is switched off. The flag for an open
  // synchronized update sits in the listener itself and survives the swap: the new callbacks still
  // hear the end of an update begun under the old ones.
  listener_->cb = std::move(callbacks);
}
void Terminal::set_palette(const ColourTable& colours) {
  palette_ = colours;
}
void Terminal::set_default_foreground(std::uint32_t rgb) {
  // Drops the top byte, so 0xFF112233 is kept as 0x112233.
  default_fg_ = rgb & 0xFFFFFF;
}
void Terminal::set_default_background(std::uint32_t rgb) {
  default_bg_ = rgb & 0xFFFFFF;
}
void Terminal::set_default_cursor(CursorStyle style, bool) {
  default_cursor_ = style;
}
void Terminal::set_grow_pulls_history(bool on) {
  core_.set_pull_history_on_grow(on);
}
void Terminal::set_mode(Mode m, bool on) {
  // The core's flag means DEC private, the opposite of Mode::ansi, hence the negation.
  core_.set_mode(m.value, !m.ansi, on);
}
bool Terminal::mode(Mode m) const {
  // Any state other than 1 reads as off.
  return core_.mode_state(m.value, !m.ansi) == 1;
}

void Terminal::write(std::string_view bytes) {
  core_.feed(bytes);
}

void Terminal::resize(std::uint16_t cols, std::uint16_t rows, std::uint16_t cell_width,
                      std::uint16_t cell_height) {
  // Kept for cell_pixels(), which falls back on these when the owner gives no size. They are
  // stored as passed; the minimum of 1 applies to columns and rows.
  listener_->cell_width = cell_width;
  listener_->cell_height = cell_height;
  core_.resize(std::max<std::uint16_t>(cols, 1), std::max<std::uint16_t>(rows, 1));
}

std::uint16_t Terminal::cols() const {
  return core_.columns();
}
std::uint16_t Terminal::rows() const {
  return core_.rows();
}
std::uint16_t Terminal::cursor_col() const {
  return core_.cursor().col;
}
std::uint16_t Terminal::cursor_row() const {
  return core_.cursor().row;
}
bool Terminal::cursor_visible() const {
  return core_.modes().cursor_visible;
}
// Blinking and steady variants give the same shape, as the kit's enum does not tell them apart.
// The switch names each style without a default label, and Default falls out of it to the owner's
// choice.
CursorStyle Terminal::cursor_style() const {
  switch (core_.cursor_style()) {
    case vt::CursorStyle::BlinkingBlock:
    case vt::CursorStyle::SteadyBlock:
      return CursorStyle::Block;
    case vt::CursorStyle::BlinkingUnderline:
    case vt::CursorStyle::SteadyUnderline:
      return CursorStyle::Underline;
    case vt::CursorStyle::BlinkingBar:
    case vt::CursorStyle::SteadyBar:
      return CursorStyle::Bar;
    case vt::CursorStyle::Default:
      break;
  }
  return default_cursor_;
}
bool Terminal::alt_screen() const {
  return core_.modes().alt_screen;
}
bool Terminal::mouse_tracking() const {
  return core_.modes().mouse != vt::MouseTracking::None;
}
std::uint8_t Terminal::keyboard_flags() const {
  // Keeps the low five bits.
  return core_.keyboard_flags() & 31;
}
std::string_view Terminal::title() const {
  return core_.title();
}

// The core counts the view offset upwards from the bottom, while a scrollbar counts from the
// oldest line. With 5 history lines, 3 rows and a view scrolled back by 2, total is 8, offset 3
// and len 3. The min() keeps the unsigned subtraction from wrapping around.
Scrollbar Terminal::scrollbar() const {
  const std::size_t history = core_.history_size();
  return Scrollbar{.total = history + core_.rows(),
                   .offset = history - std::min(history, core_.view_offset()),
                   .len = core_.rows()};
}

ColourTable Terminal::colours() const {
  ColourTable out = palette_;
  // With no slot changed by the program, the 256 lookups below can be skipped.
  if (core_.colour_slots_set() == 0) return out;
  for (int i = 0; i < 256; ++i)
    if (auto set = core_.colour_slot(i)) out[static_cast<std::size_t>(i)] = *set;
  return out;
}
std::uint32_t Terminal::foreground() const {
  // The core keeps the program's foreground in slot 256 and its background in slot 257, after the
  // palette's 0 to 255.
  return core_.colour_slot(256).value_or(default_fg_);
}
std::uint32_t Terminal::background() const {
  return core_.colour_slot(257).value_or(default_bg_);
}

void Terminal::scroll_viewport_bottom() {
  core_.scroll_view_to_bottom();
}
void Terminal::scroll_viewport(int delta) {
  // The core's positive direction is up into the history, the reverse of this interface.
  core_.scroll_view(-delta);
}

// --- cells -------------------------------------------------------------------

std::optional<int> Terminal::line_of(Point p) const {
  const long history = static_cast<long>(core_.history_size());
  long line = 0;
  switch (p.coord) {
    case Coord::Active:
      line = static_cast<long>(p.row);
      break;
    case Coord::Viewport:
      line = static_cast<long>(p.row) - static_cast<long>(core_.view_offset());
      break;
    case Coord::Screen:
      line = static_cast<long>(p.row) - history;
      break;
  }
  if (line < -history || line >= core_.rows()) return std::nullopt;
  if (p.coord == Coord::Viewport && p.row >= core_.rows()) return std::nullopt;
  return static_cast<int>(line);
}

// The inverse of the Screen case in line_of(): line -5 with 5 history lines is row 0. The line
// must be one the core holds, or the sum could go negative before the unsigned cast.
Point Terminal::screen_point(int line, std::uint16_t col) const {
  return Point{Coord::Screen, col,
               static_cast<std::uint32_t>(line + static_cast<long>(core_.history_size()))};
}

std::optional<CellRef> Terminal::ref(Point point) const {
  if (point.col >= core_.columns()) return std::nullopt;
  auto line = line_of(point);
  if (!line) return std::nullopt;
  return CellRef(*line, point.col);
}

std::optional<Point> Terminal::point_of(const CellRef& ref, Coord coord) const {
  const long line = ref.line_;
  const long history = static_cast<long>(core_.history_size());
  // The reference may be older than the last change, so its line is checked against what is held
  // now.
  if (line < -history || line >= core_.rows()) return std::nullopt;
  long row = 0;
  switch (coord) {
    case Coord::Active:
      row = line;
      break;
    case Coord::Viewport:
      row = line + static_cast<long>(core_.view_offset());
      if (row >= core_.rows()) return std::nullopt;
      break;
    case Coord::Screen:
      row = line + history;
      break;
  }
  // The line lies above the chosen space: a history line in Active, or one above the top of the
  // view in Viewport.
  if (row < 0) return std::nullopt;
  return Point{coord, ref.col_, static_cast<std::uint32_t>(row)};
}

TrackedRef Terminal::track(const CellRef& ref) {
  // The reference keeps the address of core_, which stays put because a Terminal can be neither
  // copied nor moved.
  return TrackedRef(&core_, core_.track(vt::Point{ref.line_, ref.col_}));
}

std::u32string_view Terminal::graphemes(const CellRef& ref) const {
  const vt::Row& row = core_.line(ref.line_);
  // A stored row can be shorter than the screen is wide; a column past its end reads as empty.
  if (ref.col_ >= row.size()) return {};
  const vt::Cell& cell = row[ref.col_];
  if (cell.is_spacer()) return {};
  return core_.text(cell);
}

Style Terminal::style(const CellRef& ref) const {
  const vt::Cell cell = core_.line(ref.line_).at(ref.col_);
  Style s = detail::style_of(cell.fg, cell.bg, cell.attrs);
  // The underline colour is not among the fields passed to style_of(), so it is looked up through
  // the core's style for the cell.
  s.underline_colour = detail::colour_of(core_.style(cell).underline_colour);
  return s;
}

Wide Terminal::wide(const CellRef& ref) const {
  return detail::wide_of(core_.line(ref.line_).at(ref.col_));
}

std::string_view Terminal::hyperlink_uri(const CellRef& ref) const {
  const vt::Cell cell = core_.line(ref.line_).at(ref.col_);
  // A null link means the cell has none, and gives an empty view.
  const vt::Hyperlink* link = core_.hyperlink(core_.link(cell));
  return link ? std::string_view(link->uri) : std::string_view();
}

bool Terminal::row_wrapped(const CellRef& ref) const {
  return core_.line(ref.line_).wrapped();
}

// --- selection ---------------------------------------------------------------

void Terminal::set_selection(std::optional<Selection> selection) {
  // The old ends are released first in every case, so passing none, or a selection with an end
  // outside what is held, leaves nothing selected.
  if (sel_start_) core_.untrack(*sel_start_);
  if (sel_end_) core_.untrack(*sel_end_);
  sel_start_.reset();
  sel_end_.reset();
  if (!selection) return;
  auto start = line_of(selection->start), end = line_of(selection->end);
  if (!start || !end) return;
  sel_start_ = core_.track(vt::Point{*start, selection->start.col});
  sel_end_ = core_.track(vt::Point{*end, selection->end.col});
}

std::optional<Selection> Terminal::selection() const {
  if (!sel_start_ || !sel_end_) return std::nullopt;
  // Both ends are looked up again, so the result follows scrolling and comes in Screen coordinates
  // whichever space was used to set it. If either end has lost its line, there is no selection.
  auto start = core_.point(*sel_start_), end = core_.point(*sel_end_);
  if (!start || !end) return std::nullopt;
  return Selection{screen_point(start->line, start->col), screen_point(end->line, end->col)};
}

std::optional<Selection> Terminal::select_word(const CellRef& ref,
                                               std::u32string_view boundary) const {
  auto word = core_.word_at(vt::Point{ref.line_, ref.col_}, boundary);
  if (!word) return std::nullopt;
  return Selection{screen_point(word->first.line, word->first.col),
                   screen_point(word->second.line, word->second.col)};
}

// Runs from column 0 of the first joined row to the last column of the last, however short the
// text is; format_plain() trims the blanks. It yields a value for every reference.
std::optional<Selection> Terminal::select_line(const CellRef& ref) const {
  auto [first, last] = core_.logical_line_at(vt::Point{ref.line_, ref.col_});
  return Selection{screen_point(first.line, 0),
                   screen_point(last.line, static_cast<std::uint16_t>(core_.columns() - 1))};
}

std::string Terminal::format_plain(const Selection& selection) const {
  auto start = line_of(selection.start), end = line_of(selection.end);
  // An end whose row is no longer held gives an empty string, not a shortened text.
  if (!start || !end) return {};
  return core_.text(vt::Point{*start, selection.start.col}, vt::Point{*end, selection.end.col});
}

}  // namespace ghostty_vt
