// vt::Terminal: construction, feeding, synchronized output, resizing, and the
// read operations of the public interface.
#include "vt/terminal.h"

#include <algorithm>
#include <cstring>

#include "vt/parser_impl.h"
#include "vt/terminal_impl.h"

namespace vt {
namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
// Each screen numbers its references from 0, so the top bit tells which screen a handle belongs
// to.
constexpr CellRef kAltRef = 0x80000000u;

// A size of zero would leave rows without cells and make values such as cols() - 1 negative.
uint16_t at_least_one(uint16_t v) {
  return v ? v : 1;
}

}  // namespace

template class BasicParser<Terminal::Impl>;

std::string Handler::device_attributes(DeviceAttributes kind) {
  switch (kind) {
    case DeviceAttributes::Primary:
      return "\x1b[?62;22c";
    case DeviceAttributes::Secondary:
      return "\x1b[>1;10;0c";
    default:
      return {};
  }
}

Terminal::Impl::Impl(const Options& options, Handler* h)
    : opt(options),
      handler(h ? h : &default_handler),
      parser(*this, options.max_string_bytes),
      main(at_least_one(options.columns), at_least_one(options.rows), options.history),
      alt(at_least_one(options.columns), at_least_one(options.rows), 0),
      scr(&main) {
  bottom = rows() - 1;
  right = cols() - 1;
  tabs.assign(cols(), 0);
  // Stops start at column 8 and repeat every eighth column; column 0 has none.
  for (size_t x = 8; x < tabs.size(); x += 8) tabs[x] = 1;
  modes.grapheme_clusters = opt.grapheme_clusters;
  // The callbacks capture this, so an Impl must stay at one address; Terminal holds it through a
  // unique_ptr.
  handles.set_marker([this](Handles& hs) { mark_handles(hs); });
  handles.set_shedder([this] { return main.shed_history_extras(); });
  handles.set_max_cluster(opt.max_cluster);
}

// Names the roots of a handle sweep: the cells of both screens, the two saved cursors and the pen.
// A handle kept only elsewhere goes unmarked, which is why set_hyperlink() parks its new link in
// pen.link.
void Terminal::Impl::mark_handles(Handles& hs) {
  auto mark = [&](const Cell& c) { hs.mark_cell(c); };
  main.each_handle(mark);
  alt.each_handle(mark);
  for (const auto* s : {&saved_main, &saved_alt}) {
    hs.mark_extra(s->pen_extra);
    hs.mark_link(s->pen.link);
  }
  hs.mark_extra(pen_extra);
  hs.mark_link(pen.link);
}

void Terminal::Impl::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    // Each turn reports how many bytes it used. hold() may answer 0, but it has then called
    // end_sync(), so the next turn goes to the parser and the loop moves on.
    size_t used = holding() ? hold(bytes) : parser.feed(bytes.data(), bytes.size());
    bytes.remove_prefix(used);
  }
  handles.maybe_sweep();
}

// Finds `seq` in held-tail + bytes where it ends inside `bytes`; returns the
// offset in `bytes` just past it, or npos.
static size_t find_ending_in(std::string_view tail, std::string_view bytes, std::string_view seq,
                             size_t from) {
  if (from == 0 && !tail.empty()) {
    // A sequence split between what was held and the new bytes.
    std::string joint(tail);
    // A split match has at least one byte in the tail, so seq.size() - 1 new bytes are enough.
    // With "\x1b[?20" held and "26lX" arriving, the match starts at 0 and the result is 0 + 8 - 5
    // = 3, just past the 'l'.
    joint.append(bytes.substr(0, seq.size() - 1));
    for (size_t pos = joint.find(seq); pos != std::string::npos; pos = joint.find(seq, pos + 1))
      if (pos + seq.size() > tail.size()) return pos + seq.size() - tail.size();
  }
  size_t pos = bytes.find(seq, from);
  return pos == std::string_view::npos ? pos : pos + seq.size();
}

// Collects the output of a synchronized update and returns how many bytes it took. It stops right
// after the end sequence, so whatever follows in the same input is left for feed() to hand on.
size_t Terminal::Impl::hold(std::string_view bytes) {
  // At most seven bytes, one short of a full sequence, so the tail can never contain a match that
  // was already counted.
  std::string_view tail =
      std::string_view(held).substr(held.size() - std::min(held.size(), kSyncEnd.size() - 1));
  size_t end_at = find_ending_in(tail, bytes, kSyncEnd, 0);
  size_t take = end_at == std::string_view::npos ? bytes.size() : end_at;
  if (held.size() + take > opt.sync_limit) {
    // Holding more would pass the bound: show what was held and go on live.
    end_sync();
    return 0;
  }
  // Every begin inside the held part restarts the owner's deadline.
  std::string_view part = bytes.substr(0, take);
  for (size_t b = find_ending_in(tail, part, kSyncBegin, 0); b != std::string_view::npos;
       b = find_ending_in(tail, part, kSyncBegin, b))
    handler->synchronized_update(true);
  held.append(part);
  if (end_at == std::string_view::npos) return take;
  // The held bytes end with kSyncEnd, so the parser meets the end of the update as the last step
  // of this replay.
  flushing = true;
  parser.feed(held.data(), held.size());
  flushing = false;
  held.clear();
  // One huge update should not pin its buffer: above 64 KiB the memory may be given back, below
  // that it is kept for the next update.
  if (held.capacity() > (1u << 16)) held.shrink_to_fit();
  return take;
}

void Terminal::Impl::end_sync() {
  if (!held.empty()) {
    flushing = true;
    parser.feed(held.data(), held.size());
    flushing = false;
    held.clear();
    if (held.capacity() > (1u << 16)) held.shrink_to_fit();
  }
  // Tested after the replay, because the held bytes can change the mode themselves; the owner is
  // told here only if it was still on.
  if (modes.synchronized_output) {
    modes.synchronized_output = false;
    handler->synchronized_update(false);
  }
  scr->damage_everything();
}

void Terminal::Impl::resize(uint16_t new_cols, uint16_t new_rows) {
  new_cols = at_least_one(new_cols);
  new_rows = at_least_one(new_rows);
  if (new_cols == cols() && new_rows == rows()) return;
  // Taken before either screen changes: the alternate one is resized after the main one and still
  // needs the old height.
  int old_rows = main.rows();
  auto resize_screen = [&](Screen& s, int& row) {
    if (new_rows < old_rows && row >= new_rows) {
      // Keep the cursor row on screen: the top rows move into the history.
      int k = row - new_rows + 1;
      // With 24 rows, the cursor on row 23 and 10 new rows, k is 14 and the cursor ends on row 9.
      // Only the main screen keeps the lines pushed off; the alternate one drops them.
      s.scroll_up(0, old_rows - 1, k, &s == &main, Cell{});
      row -= k;
    }
    s.resize(new_cols, new_rows, Cell{});
    if (new_rows > old_rows && &s == &main && opt.pull_history_on_grow) {
      // The resize has just added blank rows at the bottom, and k never exceeds their number, so
      // pulling pushes off blank rows alone. Going from 24 to 30 rows with 4 history lines moves
      // the text and the cursor down by 4.
      int k = std::min<int>(new_rows - old_rows, int(s.history_size()));
      s.pull_from_history(k);
      row += k;
    }
  };
  // cx and cy belong to the screen in use; the main screen's cursor is in saved_main while the
  // alternate one is shown.
  int main_row = on_alt ? saved_main.y : cy;
  int alt_row = on_alt ? cy : saved_alt.y;
  bool pending = false;
  if (new_cols != cols()) {
    // The main screen's lines wrap anew; the alternate screen's programs
    // draw theirs again at the new size.
    int main_col = on_alt ? saved_main.x : cx;
    pending = main.reflow(new_cols, new_rows, main_col, main_row, !on_alt && wrap_pending,
                          opt.pull_history_on_grow) &&
              !on_alt;
    if (on_alt)
      saved_main.x = main_col;
    else
      cx = main_col;
  } else {
    resize_screen(main, main_row);
  }
  resize_screen(alt, alt_row);
  if (on_alt) {
    saved_main.y = main_row;
    cy = alt_row;
  } else {
    cy = main_row;
    saved_alt.y = alt_row;
  }
  auto clamp_saved = [&](SavedCursor& s) {
    s.x = std::min(s.x, new_cols - 1);
    s.y = std::clamp(s.y, 0, new_rows - 1);
  };
  clamp_saved(saved_main);
  clamp_saved(saved_alt);
  cx = std::min(cx, new_cols - 1);
  cy = std::clamp(cy, 0, new_rows - 1);
  // A change of height alone, or one made on the alternate screen, cancels a pending wrap.
  wrap_pending = pending;
  top = 0, bottom = new_rows - 1, left = 0, right = new_cols - 1;
  size_t old_tabs = tabs.size();
  tabs.resize(new_cols, 0);
  // Existing stops stay as they were set; new columns get the default ones, so growing from 80 to
  // 100 adds 80, 88 and 96.
  for (size_t x = old_tabs; x < tabs.size(); ++x) tabs[x] = x % 8 == 0;
  view_offset = std::min(view_offset, scr->history_size());
  prev_valid = false;
}

void Terminal::Impl::full_reset() {
  uint16_t c = cols(), r = rows();
  Handler* h = handler;
  Screen fresh_main(c, r, opt.history), fresh_alt(c, r, 0);
  fresh_main.adopt_refs(main);
  fresh_alt.adopt_refs(alt);
  // Assigning into main and alt keeps their addresses, on which scr and the handle callbacks rely.
  // The references were adopted first, while the old screens still had them.
  main = std::move(fresh_main);
  alt = std::move(fresh_alt);
  held.clear();
  scr = &main;
  on_alt = false;
  handles.clear();
  cx = cy = 0;
  wrap_pending = false;
  pen = Style{};
  pen_extra = 0;
  g = {};
  gl = 0;
  single_shift = 0;
  saved_main = saved_alt = SavedCursor{};
  top = 0, bottom = r - 1, left = 0, right = c - 1;
  tabs.assign(c, 0);
  for (size_t x = 8; x < tabs.size(); x += 8) tabs[x] = 1;
  // Read before modes is overwritten; the owner hears of it at the very end, when the reset state
  // is complete.
  bool was_sync = modes.synchronized_output;
  modes = Modes{};
  modes.grapheme_clusters = opt.grapheme_clusters;
  cursor_style = CursorStyle::Default;
  kb_main = kb_alt = KeyboardStack{};
  title_text.clear();
  icon_text.clear();
  title_stack.clear();
  slot_set.reset();
  view_offset = 0;
  prev_valid = false;
  prev_cp = 0;
  if (was_sync) h->synchronized_update(false);
}

// --- public interface ---------------------------------------------------------

Terminal::Terminal(const Options& options, Handler* handler)
    : impl_(std::make_unique<Impl>(options, handler)) {}
Terminal::~Terminal() = default;

void Terminal::set_handler(Handler* handler) {
  // A null handler is replaced by the default one, as in the constructor, so code that calls the
  // handler needs no check.
  impl_->handler = handler ? handler : &impl_->default_handler;
}
void Terminal::feed(std::string_view bytes) {
  impl_->feed(bytes);
}
void Terminal::resize(uint16_t columns, uint16_t rows) {
  impl_->resize(columns, rows);
}
void Terminal::set_pull_history_on_grow(bool on) {
  impl_->opt.pull_history_on_grow = on;
}
void Terminal::reset() {
  impl_->full_reset();
}

uint16_t Terminal::columns() const {
  return impl_->cols();
}
uint16_t Terminal::rows() const {
  return impl_->rows();
}
size_t Terminal::history_size() const {
  return impl_->scr->history_size();
}
const Row& Terminal::line(int l) const {
  return impl_->scr->line(l);
}

std::u32string_view Terminal::text(const Cell& cell) const {
  if (cell.is_cluster()) return impl_->handles.cluster(cell.content);
  if (cell.empty()) return {};
  // The view points into the cell itself, so it lasts only as long as the caller's cell does.
  return std::u32string_view(&cell.content, 1);
}

Style Terminal::style(const Cell& cell) const {
  Style s;
  s.fg = cell.fg;
  s.bg = cell.bg;
  s.attrs = cell.attrs & attr::style_mask;
  if (cell.extra) {
    s.underline_colour = impl_->handles.extra_underline(cell.extra);
    s.link = impl_->handles.extra_link(cell.extra);
  }
  return s;
}

uint32_t Terminal::link(const Cell& cell) const {
  return cell.extra ? impl_->handles.extra_link(cell.extra) : 0;
}
const Hyperlink* Terminal::hyperlink(uint32_t n) const {
  return impl_->handles.link(n);
}

Cursor Terminal::cursor() const {
  return Cursor{uint16_t(impl_->cx), uint16_t(impl_->cy), impl_->wrap_pending};
}
CursorStyle Terminal::cursor_style() const {
  return impl_->cursor_style;
}
const Modes& Terminal::modes() const {
  return impl_->modes;
}
uint8_t Terminal::keyboard_flags() const {
  return (impl_->on_alt ? impl_->kb_alt : impl_->kb_main).flags;
}
const Style& Terminal::pen() const {
  return impl_->pen;
}
std::string_view Terminal::title() const {
  return impl_->title_text;
}
std::string_view Terminal::working_directory() const {
  return impl_->cwd;
}
std::optional<uint32_t> Terminal::colour_slot(int slot) const {
  if (slot < 0 || slot >= int(impl_->slots.size()) || !impl_->slot_set[size_t(slot)])
    return std::nullopt;
  return impl_->slots[size_t(slot)];
}

size_t Terminal::colour_slots_set() const {
  return impl_->slot_set.count();
}

size_t Terminal::view_offset() const {
  return impl_->view_offset;
}
void Terminal::scroll_view(int delta) {
  Impl& m = *impl_;
  // Summed in 64 bits and then clamped to the history, so a large delta stops at either end
  // instead of overflowing.
  int64_t next = int64_t(m.view_offset) + delta;
  next = std::clamp<int64_t>(next, 0, int64_t(m.scr->history_size()));
  if (size_t(next) != m.view_offset) {
    m.view_offset = size_t(next);
    m.scr->damage_everything();
  }
}
void Terminal::scroll_view_to_bottom() {
  scroll_view(-int(std::min<size_t>(impl_->view_offset, 1u << 30)));
}

bool Terminal::damage_all() const {
  return impl_->scr->damaged_all();
}
Damage Terminal::damage(uint16_t row) const {
  return row < rows() ? impl_->scr->damage(row) : Damage{};
}
void Terminal::reset_damage() {
  impl_->scr->reset_damage();
}

size_t Terminal::sync_held_bytes() const {
  return impl_->held.size();
}
void Terminal::end_sync() {
  impl_->end_sync();
}

void Terminal::set_mode(int mode, bool priv, bool on) {
  impl_->set_mode(mode, priv, on);
}
int Terminal::mode_state(int mode, bool priv) const {
  return impl_->mode_state(mode, priv);
}

CellRef Terminal::track(Point p) {
  Impl& m = *impl_;
  p.line = std::clamp(p.line, -int(m.scr->history_size()), int(m.rows()) - 1);
  p.col = std::min<uint16_t>(p.col, uint16_t(m.cols() - 1));
  CellRef r = m.scr->track(p);
  return m.on_alt ? r | kAltRef : r;
}
std::optional<Point> Terminal::point(CellRef ref) const {
  const Impl& m = *impl_;
  bool alt = ref & kAltRef;
  // A reference into the hidden screen has no position for now; the reference itself is left
  // untouched.
  if (alt != m.on_alt) return std::nullopt;
  return (alt ? m.alt : m.main).point(ref & ~kAltRef);
}
void Terminal::untrack(CellRef ref) {
  Impl& m = *impl_;
  (ref & kAltRef ? m.alt : m.main).untrack(ref & ~kAltRef);
}

void Terminal::clear_line(int l) {
  Impl& m = *impl_;
  if (l < -int(m.scr->history_size()) || l >= m.rows()) return;
  m.scr->edit_line(l, [&](Row& r) {
    // History rows may be stored shorter than the screen; a cleared one is screen wide.
    Screen::cells(r).assign(std::max<size_t>(r.size(), m.cols()), Cell{' ', {}, {}, 0, 0});
    // Has to follow cells(), which raises the wide flag on the row.
    Screen::flags(r) = 0;
  });
  if (l >= 0) m.scr->damage_row(l);
}

void Terminal::write_cell(Point p, char32_t cp, const Style& style) {
  Impl& m = *impl_;
  if (p.line < -int(m.scr->history_size()) || p.line >= m.rows()) return;
  int w = char_width(cp);
  // A wide character needs both columns: at column 79 of 80 it would end at 81 and is refused. A
  // history line is measured by its own length, which may differ from the screen's.
  if (w == 0 || p.col + w > int(m.scr->line(p.line).size())) return;
  uint16_t extra = m.handles.extra(style.underline_colour, style.link);
  uint16_t attrs = style.attrs & attr::style_mask;
  m.scr->edit_line(p.line, [&](Row& r) {
    auto& cells = Screen::cells(r);
    // Done before the cells are overwritten, while their old widths can still be read.
    m.fix_wide_at(r, p.col);
    if (w == 2) m.fix_wide_at(r, p.col + 1);
    cells[p.col] =
        Cell{cp, style.fg, style.bg,
             uint16_t(attrs | uint16_t(w == 2 ? Width::Wide : Width::Narrow) << attr::width_shift),
             extra};
    if (w == 2)
      cells[size_t(p.col) + 1] =
          Cell{0, style.fg, style.bg,
               uint16_t(attrs | uint16_t(Width::Spacer) << attr::width_shift), extra};
    if (extra) Screen::flags(r) |= 2;
  });
  if (p.line >= 0) m.scr->damage_cells(p.line, p.col, p.col + w);
}

void Terminal::set_hyperlink(Point p, std::string_view id, std::string_view uri) {
  Impl& m = *impl_;
  if (p.line < -int(m.scr->history_size()) || p.line >= m.rows()) return;
  if (p.col >= m.scr->line(p.line).size()) return;
  const Cell old = m.scr->line(p.line)[p.col];
  // One extra handle covers both link and underline colour, so the cell's colour has to be carried
  // over into the new handle.
  Colour ul = old.extra ? m.handles.extra_underline(old.extra) : Colour();
  uint32_t n = uri.empty() ? 0 : m.handles.new_link(id, uri);
  // The new link is not yet held by any cell: keep it alive through a sweep
  // that making the extra might run.
  uint32_t saved = m.pen.link;
  m.pen.link = n;
  const uint16_t extra = m.handles.extra(ul, n);
  m.pen.link = saved;
  m.scr->edit_line(p.line, [&](Row& r) {
    Cell& c = Screen::cells(r)[p.col];
    c.extra = extra;
    // An empty cell gets a space, so that the link has a character to sit on.
    if (c.empty()) c.content = ' ';
    if (c.extra) Screen::flags(r) |= 2;
  });
  if (p.line >= 0) m.scr->damage_cells(p.line, p.col, p.col + 1);
}

void Terminal::scroll_up(uint16_t n) {
  Impl& m = *impl_;
  // Acts on the main screen even while the alternate one is shown, and leaves the cursor where it
  // is.
  m.main.scroll_up(0, m.main.rows() - 1, std::min<int>(n, m.main.rows()), true, Cell{});
}

}  // namespace vt
