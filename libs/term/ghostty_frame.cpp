// The library engine's screen frame: every row is sent whole, grapheme
// clusters follow the rows, and while a synchronized update is open the
// screen of just before it is shown.
#include <algorithm>

#include "term/ghostty.h"
#include "term/ghostty_colour.h"

namespace vsl_term::ghostty {

namespace {

std::uint8_t shape_of(ghostty_vt::CursorStyle style) {
  switch (style) {
    case ghostty_vt::CursorStyle::Bar:
      return frame::shape::kBar;
    case ghostty_vt::CursorStyle::Block:
      return frame::shape::kBlock;
    case ghostty_vt::CursorStyle::Underline:
      return frame::shape::kUnderline;
    case ghostty_vt::CursorStyle::BlockHollow:
      return frame::shape::kHollowBlock;
  }
  // Reached only by a value outside the enumerators above, which is then drawn as a block.
  return frame::shape::kBlock;
}

}  // namespace

// Builds one row in scratch_ and appends it to `out`. Cluster records go to clusters_ instead,
// because snapshot places them after all the rows. `selected` is a half-open column range, so its
// second column is not highlighted.
void Ghostty::encode_frame_row(frame::Bytes& out, std::uint16_t row, const Paint& paint,
                               std::optional<std::pair<std::uint16_t, std::uint16_t>> selected) {
  const auto cells = render_.cells(row);
  scratch_.clear();
  // Neighbouring cells mostly share their look: paint each look once.
  std::optional<ghostty_vt::Style> last_style;
  frame::Cell last{};
  for (std::size_t x = 0; x < cells.size(); ++x) {
    const ghostty_vt::RenderCell& cell = cells[x];
    // An empty last_style differs from any style, so the first cell is always painted.
    if (last_style != cell.style) {
      last = paint.cell(cell.style);
      last_style = cell.style;
    }
    frame::Cell out_cell = last;
    const std::u32string_view g = render_.graphemes(row, cell);
    if (!g.empty()) {
      out_cell.code = g.front();
      // The cell itself holds only the first code point; a cluster of two or more also gets a
      // record with its column and width. Once kMaxClusters records exist, further clusters in the
      // frame are shown by their first code point alone.
      if (g.size() >= 2 && cluster_count_ < frame::kMaxClusters) {
        static_assert(sizeof(char32_t) == sizeof(std::uint32_t));
        frame::encode_cluster(clusters_, row, static_cast<std::uint16_t>(x),
                              cell.wide == ghostty_vt::Wide::Wide ? 2 : 1,
                              std::span(reinterpret_cast<const std::uint32_t*>(g.data()), g.size()));
        ++cluster_count_;
      }
    } else if (cell.wide == ghostty_vt::Wide::SpacerTail ||
               cell.wide == ghostty_vt::Wide::SpacerHead) {
      // Code 0 marks a cell without text of its own beside a wide character, as opposed to a blank
      // cell, which is sent as a space.
      out_cell.code = 0;
    } else {
      out_cell.code = ' ';
    }
    if (selected && x >= selected->first && x < selected->second)
      out_cell.flags |= frame::cell::kSelected;
    scratch_.push_back(out_cell);
  }
  frame::encode_row(out, row, 0, scratch_);
}

// Returns false, with `out` empty, only while a synchronized update is open and nothing forces a
// frame. Otherwise it returns true, even when no row changed, since the header still carries
// cursor, modes and scroll position.
bool Ghostty::snapshot(frame::Bytes& out, std::uint32_t seq, bool full) {
  out.clear();
  apply_palette(false);
  prune_marks();
  const bool open = shared_.sync_start.has_value();
  // Skipping this during an open update keeps the rows, cursor and colours in render_ at their
  // last refresh, which is how the screen is held.
  if (!open) render_.update(term_);

  const std::optional<ghostty_vt::Selection> selection = term_.selection();
  bool every_row = false;
  if (full || selection || force_full_) {
    every_row = true;
  } else if (open && !selection_shown_) {
    return false;
  } else {
    // A selection that has just gone needs one more full frame: its rows may be otherwise
    // unchanged and would keep their highlight.
    every_row = selection_shown_ || render_.dirty() == ghostty_vt::Dirty::Full;
  }
  selection_shown_ = selection.has_value();
  force_full_ = false;

  const std::uint32_t default_bg = term_.background() != term_.default_background()
                                       ? term_.background()
                                       : frame::kDefaultBackground;
  const ghostty_vt::Scrollbar bar = term_.scrollbar();
  Sizes sizes;
  if (!open) {
    // With total 1000, len 24 and offset 966, history is 976 and the scroll offset 10; at the
    // bottom the offset is 0. The values are remembered for frames sent during an open update.
    sizes = {cols_, rows_, static_cast<std::uint32_t>(bar.total - bar.len),
             static_cast<std::uint32_t>(bar.total - bar.len - bar.offset)};
    last_modes_ = frame_modes();
    last_history_ = sizes.history;
    last_offset_ = sizes.offset;
  } else {
    // The held rows may have another size than the terminal has by now, so the header takes its
    // size from render_ to match them.
    sizes = {render_.cols(), render_.rows(), last_history_, last_offset_};
  }

  const ghostty_vt::RenderCursor& rc = render_.cursor();
  std::uint8_t shape = frame::shape::kHidden;
  // The cursor is hidden while the view is scrolled back.
  if (sizes.offset == 0 && rc.visible) shape = shape_of(rc.style);
  std::uint16_t cursor_col = term_.cursor_col(), cursor_row = term_.cursor_row();
  if (sizes.offset == 0 && rc.in_viewport) {
    cursor_col = rc.col;
    cursor_row = rc.row;
  }

  // The full flag and the row count are placeholders; both are patched once the loop has shown how
  // many rows were sent.
  frame::encode_header(out, frame::Header{.full = false,
                                          .cols = sizes.cols,
                                          .rows = sizes.rows,
                                          .cursor_col = cursor_col,
                                          .cursor_row = cursor_row,
                                          .cursor_shape = shape,
                                          .modes = last_modes_,
                                          .scroll_offset = sizes.offset,
                                          .history = sizes.history,
                                          .seq = seq,
                                          .row_count = 0});

  const ghostty_vt::ColourTable& colours = render_.palette();
  const Paint paint{colours, render_.foreground(), default_bg, palette_};
  clusters_.clear();
  cluster_count_ = 0;
  std::uint16_t sent = 0;
  for (std::uint16_t r = 0; r < render_.rows(); ++r) {
    if (!every_row && !render_.row_dirty(r)) continue;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> span;
    if (selection) {
      // Selection rows count from the top of the history, hence the offset. A selection from row
      // 978, column 5 to row 980, column 9 gives columns 5 to the edge, then a whole row, then 0
      // up to but not including 10, as its end column is inclusive.
      const std::uint64_t line = bar.offset + r;
      if (line >= selection->start.row && line <= selection->end.row) {
        const std::uint16_t x0 = line == selection->start.row ? selection->start.col : 0;
        const std::uint16_t x1 =
            line == selection->end.row ? selection->end.col + 1 : render_.cols();
        span = std::pair(x0, x1);
      }
    }
    encode_frame_row(out, r, paint, span);
    ++sent;
  }
  // Must follow the loop, which reads the dirty flags that this clears.
  if (!open) render_.clean();

  // A frame whose rows all happened to be dirty is also marked full.
  if (every_row || sent == render_.rows()) out[1] |= frame::kFlagFull;
  frame::set_row_count(out, sent);
  if (cluster_count_ > 0) {
    frame::set_cluster_count(out, static_cast<std::uint16_t>(cluster_count_));
    out.insert(out.end(), clusters_.begin(), clusters_.end());
  }
  return true;
}

}  // namespace vsl_term::ghostty
