#pragma once
// vsl_term::ghostty::Ghostty: the keeper host's engine, over the terminal kit
// of platform/ghostty_vt. Its frames carry grapheme cluster records, take
// their colours from the keeper's active palette, hold the screen of just
// before a synchronized update while it is open, and answer the program's
// clipboard reads through the process-wide clipboard reader.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "platform/ghostty_vt/mouse.h"
#include "platform/ghostty_vt/render_state.h"
#include "platform/ghostty_vt/terminal.h"
#include "term/engine.h"
#include "term/keeper_palette.h"

namespace vsl_term::ghostty {

// Asks the viewers for clipboard text; none when no viewer answered.
using ClipboardReader = std::function<std::optional<std::string>()>;
// Installs the process-wide clipboard reader (an empty function removes it).
// An engine answers clipboard reads only when a reader was installed when it
// was built; without one a read is answered with nothing.
void set_clipboard_reader(ClipboardReader reader);

struct Paint;

// The hyperlink scheme that tags an image mark's cell ("vsl-img:<number>").
inline constexpr std::string_view kImageScheme = "vsl-img:";

class Ghostty final : public engine::Engine {
 public:
  // How long a synchronized update may hold the screen after it began.
  static constexpr std::chrono::milliseconds kSyncTimeout{150};

  // Fewer than 2 columns become 2 and 0 rows become 1. `clock` gives the
  // instants of synchronized updates and must outlive the engine.
  Ghostty(std::uint16_t cols, std::uint16_t rows, std::uint64_t history,
          const base::Clock& clock = base::SystemClock::instance());
  ~Ghostty() override;
  Ghostty(const Ghostty&) = delete;
  Ghostty& operator=(const Ghostty&) = delete;

  void feed(std::string_view bytes, std::vector<engine::EngineEvent>& events) override;
  void resize(std::uint16_t cols, std::uint16_t rows) override;
  bool snapshot(frame::Bytes& out, std::uint32_t seq, bool full) override;
  void scroll(std::int32_t delta) override;
  std::optional<base::Clock::Monotonic> sync_deadline() const override;
  void stop_sync(std::vector<engine::EngineEvent>& events) override;
  std::string screen_text() const override;
  std::vector<std::string> history_tail(std::size_t lines) const override;
  engine::Size size() const override { return {cols_, rows_}; }
  void insert_block(std::span<const engine::BlockLine> lines, const engine::BlockLine& last,
                    std::uint8_t keep) override;
  void select_start(std::uint16_t col, std::uint16_t row, engine::Side side,
                    engine::SelectionKind kind) override;
  void select_extend(std::uint16_t col, std::uint16_t row, engine::Side side) override;
  void select_clear() override;
  std::optional<std::string> selection_text() const override;
  std::optional<engine::Link> link_at(std::uint16_t col, std::uint16_t row) const override;
  std::optional<std::string> mouse_report(const input::MouseEvent& event) const override;
  std::string paste_bytes(std::string_view bytes) const override;
  bool alt_screen() const override;
  void set_default_cursor(std::uint8_t code) override;
  void set_grow_at_bottom(bool on) override;
  engine::CellPos cursor() const override;
  void mark_cursor(std::uint32_t image) override;
  std::vector<engine::Mark> marks(std::size_t history_lines) const override;

 private:
  // What the kit's callbacks reach.
  struct Shared {
    std::vector<engine::EngineEvent> events;
    bool title_changed = false;
    std::uint16_t cols = 0, rows = 0;
    std::optional<base::Clock::Monotonic> sync_start;
  };
  struct Anchor {
    ghostty_vt::TrackedRef ref;
    engine::Side side = engine::Side::Left;
    engine::SelectionKind kind = engine::SelectionKind::Simple;
  };
  struct ImageMark {
    std::uint32_t image = 0;
    ghostty_vt::TrackedRef ref;
  };
  struct MouseSwitches {
    bool click = false, drag = false, motion = false;
  };
  struct Sizes {
    std::uint16_t cols = 0, rows = 0;
    std::uint32_t history = 0, offset = 0;
  };

  void install_callbacks(bool answer_clipboard_reads);
  void collect(std::vector<engine::EngineEvent>& events);
  void apply_palette(bool force);
  void end_sync_mode();
  void write_rest(std::string_view bytes);
  void prune_marks();
  // The mark's cell while it still carries the mark's image tag.
  std::optional<ghostty_vt::CellRef> mark_cell(const ImageMark& mark) const;
  MouseSwitches probe_mouse() const;
  std::uint32_t frame_modes() const;
  std::string row_text(std::uint32_t screen_row) const;
  ghostty_vt::Point screen_point(std::uint16_t col, std::uint16_t row) const;
  void extend_to(const ghostty_vt::Point& current, engine::Side side);
  void encode_frame_row(frame::Bytes& out, std::uint16_t row, const Paint& paint,
                        std::optional<std::pair<std::uint16_t, std::uint16_t>> selected);
  std::string block_line(const engine::BlockLine& line) const;

  const base::Clock& clock_;
  ghostty_vt::Terminal term_;
  ghostty_vt::RenderState render_;
  mutable ghostty_vt::MouseEncoder mouse_;
  Shared shared_;
  std::uint16_t cols_;
  std::uint16_t rows_;

  std::optional<Anchor> anchor_;
  std::vector<ImageMark> marks_;
  palette::keeper::Palette palette_;
  std::uint64_t palette_generation_ = 0;
  bool force_full_ = true;
  bool selection_shown_ = false;
  std::uint32_t last_modes_ = 0;
  std::uint32_t last_history_ = 0;
  std::uint32_t last_offset_ = 0;
  // Reused by every frame.
  std::vector<frame::Cell> scratch_;
  frame::Bytes clusters_;
  std::uint32_t cluster_count_ = 0;
};

}  // namespace vsl_term::ghostty
