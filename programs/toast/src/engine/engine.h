#pragma once
// The card engine: the stack, its look and options, and the card windows on
// screen, reached only through a Surface. Never reads the clock: every
// operation takes the caller's monotonic instant.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "engine/anim.h"
#include "engine/look.h"
#include "engine/surface.h"
#include "layout/layout.h"
#include "note/stack.h"

namespace toast::engine {

inline constexpr std::uint64_t kClear = note::kClearAllSerial;

struct PostOutcome {
  std::optional<std::uint8_t> sound;
  double volume = 0;
  bool posted = false;
};

struct Shared {
  note::Stack stack;
  config::Config config;
  note::Options options;
  std::vector<std::uint64_t> confetti;
  std::uint64_t config_gen = 0;
  bool dirty = false;
  std::uint8_t arrival = 0;
};

struct CardWin {
  std::optional<ClearAllParts> clear_all;
  layout::Hit hover, pressed;
  config::Config config;
  std::string title, body;
  std::vector<std::string> labels;
  std::uint8_t kind = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> accent;
  bool clickable = false;
  std::optional<note::Image> thumbnail;
  std::vector<layout::Rect> buttons;
  Anim anim;
  std::uint64_t serial = 0, version = 0;
  double scale = 0;
  std::uint64_t config_gen = 0;
  layout::Rect thumb_rect, close;
  std::uint64_t lines = 0;
  Frame target;
  layout::Rect placed;
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_seen;
  std::int32_t drawn_width = 0, drawn_height = 0;
  std::uint8_t drawn_blank = 2;  // 2: never drawn
  std::int32_t width = 0, height = 0, radius = 0;
  std::int32_t z = 0;
  bool dark = false, hot = false, moved = false, blank = false, appearing = false, dragged = false,
       leaving = false, seen = false, on_screen = false;
  std::uint8_t alpha_byte = 0;
};

enum class DragMode : std::uint8_t { Undecided = 0, Horizontal = 1, Scroll = 2, Vertical = 3 };

struct Ui {
  bool scrolling = false;
  std::uint64_t first = 0;
  std::string corner = "top-right";
  std::vector<std::uint64_t> order, stacked;
  config::Config config = config::Config{}.normalized();
  config::Motion motion = config.motion;
  std::optional<Instant> leave_at, grace_until, last_wheel;
  std::optional<Instant> press_time;
  std::uint64_t pressed = 0;
  double velocity = 0;
  std::pair<std::int32_t, std::int32_t> press_point{}, last_point{};
  std::int64_t steps = 0;
  DragMode drag_mode = DragMode::Undecided;
  std::map<std::uint64_t, CardWin> windows;
  layout::Rect work_area;
  double scale = 1.0;
  std::uint64_t hot = 0;
  std::uint64_t max_first = 0;
  layout::Rect area;
  std::uint64_t config_gen = 0;
  std::optional<layout::Rect> clear_slot;
  bool timer_on = false, reduce_motion = false, hovered = false, restack = false, frames_on = false,
       hovered_told = false, dark = true, clear_all = false;

  void relayout(Instant now);
  void apply(Surface& s, Instant now);
  void drag_to(std::pair<std::int32_t, std::int32_t> point, Instant now);
  void let_go(std::uint64_t serial, Instant now);
  void leave(Instant now);
  void hover_start(Instant now);
  void collapse(Instant now);
  bool top() const { return corner == "top-left" || corner == "top-right"; }
  double direction() const { return corner == "top-left" || corner == "bottom-left" ? -1 : 1; }
  bool in_area(std::pair<std::int32_t, std::int32_t> p) const { return area.contains(p.first, p.second); }
};

// Starts a window's exit: a swipe flies sideways, otherwise it shrinks and fades.
void exit(CardWin& w, bool swipe, const std::string& corner, const config::Motion& motion, Instant now,
          double direction, double scale);
// Measures the clear-all element for `count` cards.
void measure_clear(CardWin& w, std::uint64_t count, Surface& s, double scale);
// True on a thread while it lets go of cards that a post pushed out of the
// stack, so whoever learns of their end can tell it apart from a time-out.
bool letting_go_pushed();

// Runs a note's callback once on a short-lived thread of its own.
void run_callback(note::Callback cb, const std::string& prefix);

class Engine {
 public:
  Engine();

  PostOutcome post(note::Note note, Instant now);
  bool post_shared(note::Note note, note::Style style, bool confetti, Instant now);
  bool close(const std::string& id);
  bool close_prefix(const std::string& prefix);
  bool dismiss_all();
  bool dismiss_own();
  bool dismiss_prefix(const std::string& prefix);
  bool restyle_prefix(const std::string& prefix, note::Style style);
  bool set_options(const note::Options& options);
  note::Options options();
  bool configure(const config::Config& config);
  config::Config config();

  // Main thread only.
  void rehome();
  void tick(Instant now);
  bool click(std::uint64_t serial, layout::Hit part);
  void sync(Surface& s, Instant now);
  void frame(Surface& s, Instant now);
  bool mouse(Surface& s, std::uint64_t serial, std::uint8_t kind, std::int32_t x, std::int32_t y,
             Instant now);
  bool wheel(Surface& s, bool down, Instant now);

  // For tests and diagnostics: a copy of the window state, taken under its lock.
  template <class F>
  auto with_ui(F&& f) {
    std::lock_guard lock(ui_mu_);
    return f(ui_);
  }
  template <class F>
  auto with_shared(F&& f) {
    std::lock_guard lock(shared_mu_);
    return f(shared_);
  }

 private:
  template <class Pred>
  bool dismiss_where(Pred&& pred);
  std::optional<note::Card> post_locked(note::Note note, note::Style style, bool confetti_on, Instant now,
                                        std::vector<note::Card>& released);

  std::mutex shared_mu_;
  Shared shared_;
  std::mutex ui_mu_;
  Ui ui_;
};

}  // namespace toast::engine
