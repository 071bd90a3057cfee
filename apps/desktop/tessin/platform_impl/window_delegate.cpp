/*
 * Turns native window callbacks into events on the AppState queue and keeps the full-screen
 * bookkeeping in step with them. new_delegate ties a delegate to its window; from then on the
 * callbacks either queue an event directly or go through the emit helpers, which convert frames to
 * physical pixels. Full-screen callbacks also update the shared state under its lock: a will_
 * callback marks a transition as running, and the matching did_ callback ends it and starts a
 * request that waited. The owner is reached through a weak pointer, so the callbacks that use it
 * must cope with it being gone.
 */
#include "tessin/platform_impl/window_delegate.h"

#include <cmath>

#include "platform/appkit/main_queue.h"
#include "platform/appkit/screen.h"
#include "tessin/platform_impl/app_state.h"

namespace tessin::platform_impl::platform::window_delegate {

using app_state::AppState;
namespace we = event::window_event;

namespace {
double valid_scale(appkit::Window& w) {
  double s = w.backing_scale_factor();
  dpi::require_valid_scale_factor(s);
  return s;
}
}  // namespace

std::unique_ptr<WindowDelegate> new_delegate(const std::shared_ptr<window::UnownedWindow>& window,
                                             bool started_fullscreen) {
  std::unique_ptr<WindowDelegate> d(new WindowDelegate());
  auto& s = d->state_;
  s.window = window->ns_window();
  s.view = window->ns_view();
  s.owner = window;
  s.started_fullscreen = started_fullscreen;
  // Scale changes are measured from this value, so the scale at creation gives no event of its
  // own.
  s.last_scale_factor = s.window->backing_scale_factor();
  s.window->set_delegate(d.get());
  return d;
}

// Clearing the flag tells timers and queued tasks that outlive the delegate to do nothing.
WindowDelegate::~WindowDelegate() {
  *alive_ = false;
  // The window holds a bare pointer to its delegate, so it is detached here, unless will_close
  // already did so or another delegate took its place.
  if (state_.window && state_.window->delegate() == this) state_.window->set_delegate(nullptr);
}

void WindowDelegate::queue(event::WindowEventKind e) {
  AppState::queue_event(
      event::NativeEvent(event::WindowEvent{state_.window->window_number(), std::move(e)}));
}

void WindowDelegateState::emit_move_event() {
  appkit::Rect f = window->frame();
  double h = appkit::display_pixels_high(appkit::main_display_id());
  // Frames count y upwards from the bottom, while events want the top edge counted downwards. On a
  // display 900 high, a frame at y 100 with height 600 gives 900 - 700 = 200, sent as 400 at scale
  // 2.
  double x = f.origin.x, y = h - (f.origin.y + f.size.height);
  if (last_position && last_position->first == x && last_position->second == y) return;
  last_position = {x, y};
  double s = valid_scale(*window);
  AppState::queue_event(event::NativeEvent(event::WindowEvent{
      window->window_number(), we::Moved{{dpi::round_saturate<std::int32_t>(x * s),
                                          dpi::round_saturate<std::int32_t>(y * s)}}}));
}

void WindowDelegateState::emit_resize_event() {
  // The content view's size: the frame's, as the window has no title bar of its own here.
  appkit::Rect c = window->content_rect_for_frame_rect(window->frame());
  double s = valid_scale(*window);
  AppState::queue_event(event::NativeEvent(event::WindowEvent{
      window->window_number(),
      we::Resized{dpi::LogicalSize{c.size.width, c.size.height}.to_physical(s)}}));
}

void WindowDelegateState::emit_static_scale_factor_changed_event() {
  double s = window->backing_scale_factor();
  // The difference is compared with machine epsilon, so a repeated notification with the same
  // scale queues nothing.
  if (std::abs(s - last_scale_factor) < 2.220446049250313e-16) return;
  last_scale_factor = s;
  appkit::Rect c = window->content_rect_for_frame_rect(window->frame());
  AppState::queue_event(app_state::DpiChangedProxy{window, {c.size.width, c.size.height}, s});
}

bool WindowDelegate::should_close() {
  queue(we::CloseRequested{});
  return false;  // the application closes the window in answer, or not
}

void WindowDelegate::will_close() {
  state_.window->set_delegate(nullptr);
  queue(we::Destroyed{});
}

void WindowDelegate::did_resize() {
  state_.emit_resize_event();
  // Dragging the top or left edge moves the top-left corner too; emit_move_event drops the event
  // if the corner stayed put.
  state_.emit_move_event();
}

void WindowDelegate::did_move() {
  state_.emit_move_event();
}

void WindowDelegate::did_change_backing_properties() {
  state_.emit_static_scale_factor_changed_event();
}

void WindowDelegate::did_become_key() {
  queue(we::Focused{true});
}

void WindowDelegate::did_resign_key() {
  auto& mods = state_.view->state().modifiers;
  if (!mods.empty()) {
    // mods is a reference, so this clears the view's own record, and the event below carries the
    // empty set. It is queued before the focus loss.
    mods = {};
    queue(we::ModifiersChanged{mods});
  }
  queue(we::Focused{false});
}

void WindowDelegate::will_enter_full_screen() {
  auto owner = state_.owner.lock();
  if (!owner) return;
  // Zoom and monitor are read before the lock is taken, so the shared state is not held during
  // these calls.
  bool zoomed = owner->is_zoomed();
  auto monitor = owner->current_monitor_inner();
  auto s = owner->shared_state()->lock();
  s->maximized = zoomed;
  // Entered with the window's own control: borderless on its monitor.
  if (!s->fullscreen) s->fullscreen = window::Fullscreen{monitor};
  s->in_fullscreen_transition = true;
}

void WindowDelegate::did_enter_full_screen() {
  state_.started_fullscreen = false;
  if (auto owner = state_.owner.lock()) {
    std::optional<std::optional<window::Fullscreen>> target;
    {
      auto s = owner->shared_state()->lock();
      s->in_fullscreen_transition = false;
      // The outer optional says whether a request waited; an empty inner one asks to leave full
      // screen. The exchange takes the request out so that it runs once, and the block ends the
      // lock before set_fullscreen is called.
      target = std::exchange(s->target_fullscreen, std::nullopt);
    }
    if (target) owner->set_fullscreen(*target);
  }
  state_.emit_resize_event();
  state_.emit_move_event();
}

void WindowDelegate::will_exit_full_screen() {
  if (auto owner = state_.owner.lock())
    owner->shared_state()->lock()->in_fullscreen_transition = true;
}

void WindowDelegate::did_exit_full_screen() {
  if (auto owner = state_.owner.lock()) {
    // The restore comes before the waiting request, which therefore starts from the restored
    // window.
    owner->restore_state_from_fullscreen();
    std::optional<std::optional<window::Fullscreen>> target;
    {
      auto s = owner->shared_state()->lock();
      s->in_fullscreen_transition = false;
      target = std::exchange(s->target_fullscreen, std::nullopt);
    }
    if (target) owner->set_fullscreen(*target);
  }
  if (auto& inset = state_.view->state().traffic_light_inset)
    view::inset_traffic_lights(*state_.window, inset->x, inset->y);
  state_.emit_resize_event();
  state_.emit_move_event();
}

void WindowDelegate::did_fail_to_enter_full_screen() {
  auto owner = state_.owner.lock();
  if (owner) {
    auto s = owner->shared_state()->lock();
    s->in_fullscreen_transition = false;
    // Unlike after a successful change, a waiting request is dropped here, not run.
    s->target_fullscreen.reset();
  }
  if (state_.started_fullscreen) {
    // A window made in full screen keeps trying, every half second.
    std::weak_ptr<bool> alive = alive_;
    auto window = state_.window;
    // The timer fires once and frees its job; another failure lands here again and sets the next
    // one, until did_enter_full_screen clears started_fullscreen. The job shares ownership of the
    // window but only watches the delegate's flag.
    g_timeout_add(
        500,
        +[](gpointer data) -> gboolean {
          auto* job =
              static_cast<std::pair<std::weak_ptr<bool>, std::shared_ptr<appkit::Window>>*>(data);
          if (auto a = job->first.lock(); a && *a) job->second->toggle_full_screen();
          delete job;
          return G_SOURCE_REMOVE;
        },
        new std::pair<std::weak_ptr<bool>, std::shared_ptr<appkit::Window>>(alive, window));
  } else if (owner) {
    owner->restore_state_from_fullscreen();
  }
}

int WindowDelegate::dragging_entered(const std::vector<std::string>& paths) {
  // Each path gets its own event, whereas dragging_exited sends a single cancel for the whole
  // drag.
  for (auto& p : paths) queue(we::HoveredFile{p});
  return 1;  // copy
}

bool WindowDelegate::perform_drag_operation(const std::vector<std::string>& paths) {
  for (auto& p : paths) queue(we::DroppedFile{p});
  return true;
}

void WindowDelegate::dragging_exited() {
  queue(we::HoveredFileCancelled{});
}

void WindowDelegate::system_theme_changed() {
  // The notification only schedules the work on the main thread.
  std::weak_ptr<bool> alive = alive_;
  // The task can run after the delegate is destroyed, so it tests the flag before it touches this.
  appkit::main_queue::async([this, alive] {
    if (auto a = alive.lock(); a && *a) effective_appearance_did_changed_on_main_thread();
  });
}

void WindowDelegate::effective_appearance_did_changed_on_main_thread() {
  window::Theme theme = window::get_ns_theme();
  if (auto owner = state_.owner.lock()) {
    window::Theme old;
    {
      auto s = owner->shared_state()->lock();
      // Swapping under the lock yields the previous theme, and an unchanged one ends the call
      // without an event. With the owner gone there is nothing to compare, and the event is queued
      // regardless.
      old = std::exchange(s->current_theme, theme);
    }
    if (old == theme) return;
  }
  queue(we::ThemeChanged{theme});
}

}  // namespace tessin::platform_impl::platform::window_delegate
