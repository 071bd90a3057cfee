// Native and simple full screen of one window.
#include "platform/appkit/application.h"
#include "tessin/platform_impl/util.h"
#include "tessin/platform_impl/window.h"

namespace tessin::platform_impl::platform::window {

namespace async = util::async;

std::optional<Fullscreen> UnownedWindow::fullscreen() const {
  return shared_state_->lock()->fullscreen;
}

void UnownedWindow::set_fullscreen(std::optional<Fullscreen> request) {
  std::optional<Fullscreen> old;
  {
    // The lock covers only the checks and the copy of the old value; it is released before the
    // monitor lookup and taken again to store the request.
    auto s = shared_state_->lock();
    if (s->is_simple_fullscreen) return;
    if (s->in_fullscreen_transition) {
      s->target_fullscreen = request;  // applied when the transition ends
      return;
    }
    if (fullscreen_equal(request, s->fullscreen)) return;
    old = s->fullscreen;
  }
  if (request) {
    // A request that names no monitor means the one the window is on.
    auto monitor = request->monitor ? request->monitor : current_monitor_inner();
    if (!monitor) return;
    auto screen = monitor->ns_screen();
    if (!screen) return;  // the monitor went away: nothing changes
    // The window is moved to the requested screen before the toggle. Screen coordinates grow
    // upwards, so the top edge is max_y: a 1080-high screen with origin (0, 0) gives the point (0,
    // 1080).
    auto current = ns_window_->screen();
    if (!current || !(*current == *screen))
      async::set_frame_top_left_point_async(ns_window_, screen->frame.origin.x,
                                            screen->frame.max_y());
  }
  auto s = shared_state_->lock();
  s->fullscreen = request;
  // Toggles only when entering or leaving. Going from one full-screen request to another stores
  // the new one, after the move above.
  if (!old && request)
    async::toggle_full_screen_async(ns_window_, ns_view_, true, shared_state_);
  else if (old && !request)
    async::toggle_full_screen_async(ns_window_, ns_view_, false, shared_state_);
}

// Uses up the saved mask: a second call starts from the window's current style. The resizable bit
// follows the present setting, not the saved one.
std::uint64_t saved_style(SharedState& state, const appkit::Window& window) {
  std::uint64_t base = state.saved_style.value_or(window.style_mask());
  state.saved_style.reset();
  return state.resizable ? (base | appkit::kResizable) : (base & 61911);
}

void UnownedWindow::restore_state_from_fullscreen() {
  bool maximized;
  std::uint64_t mask;
  {
    auto s = shared_state_->lock();
    // State is read and cleared under the lock; the style and zoom changes follow after its
    // release.
    s->fullscreen.reset();
    maximized = s->maximized;
    mask = saved_style(*s, *ns_window_);
  }
  set_style_mask_async(mask);
  bool zoomed = is_zoomed();
  // Zooms or unzooms only if the window's real state differs from the remembered one.
  if (zoomed != maximized) async::set_maximized_async(ns_window_, zoomed, maximized, shared_state_);
}

void UnownedWindow::set_simple_fullscreen(bool on) {
  auto& app = appkit::Application::shared();
  auto s = shared_state_->lock();
  // Refused during native full screen, and a repeated request must not overwrite the saved values
  // with full-screen ones.
  if (s->fullscreen || on == s->is_simple_fullscreen) return;
  GtkWidget* view = ns_view_->widget();
  if (on) {
    auto screen = ns_window_->screen() ? ns_window_->screen() : appkit::main_screen();
    if (!screen) return;  // on no screen: nothing to fill, nothing changed
    // Frame, style and presentation options are saved before the first change below, as leaving
    // has to restore the originals.
    s->standard_frame = ns_window_->content_rect_for_frame_rect(ns_window_->frame());
    s->saved_style = ns_window_->style_mask();
    s->saved_presentation_options = app.presentation_options();
    s->is_simple_fullscreen = true;
    app.set_presentation_options(1 | 4);
    toggle_style_mask(*ns_window_, view, appkit::kTitled, false);
    ns_window_->set_frame(screen->frame, true);
    toggle_style_mask(*ns_window_, view, appkit::kMiniaturizable, false);
    toggle_style_mask(*ns_window_, view, appkit::kResizable, false);
    ns_window_->set_movable(false);
  } else {
    std::uint64_t mask = s->saved_style.value_or(ns_window_->style_mask());
    // Resizability may have been changed while in full screen, so the current flag overrides the
    // saved bit.
    mask = s->resizable ? (mask | appkit::kResizable)
                        : (mask & ~std::uint64_t(appkit::kResizable) & kKnownStyleBits);
    set_style_mask_async(mask);
    s->is_simple_fullscreen = false;
    if (s->saved_presentation_options) app.set_presentation_options(*s->saved_presentation_options);
    // With no saved frame the window gets 800 by 600 at (50, 50).
    ns_window_->set_frame(s->standard_frame.value_or(appkit::Rect{{50, 50}, {800, 600}}), true);
    ns_window_->set_movable(true);
  }
}

}  // namespace tessin::platform_impl::platform::window
