/*
 * Receives a window's callbacks as overrides of the AppKit delegate interface and works on one
 * WindowDelegateState, which carries what must survive from one callback to the next. A delegate
 * is made through new_delegate, because the constructor is private and leaves the window and view
 * pointers null. The state holds the window and the view strongly but its owner weakly, so the
 * owner can be destroyed while a delegate still exists.
 */
#pragma once
// The window's delegate: it turns the window's notifications, file drags and
// the system's theme changes into window events, and keeps the full-screen
// bookkeeping in step with the window's transitions.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/window.h"
#include "tessin/platform_impl/view.h"
#include "tessin/platform_impl/window.h"

namespace tessin::platform_impl::platform::window_delegate {

struct WindowDelegateState {
  std::shared_ptr<appkit::Window> window;
  std::shared_ptr<view::TessinView> view;
  // Does not keep the owner alive: lock it at each use and check for null, as the owner may
  // already be gone.
  std::weak_ptr<window::UnownedWindow> owner;
  bool started_fullscreen = false;
  // Empty until a position is stored, which keeps "none yet" apart from a real position of 0, 0.
  std::optional<std::pair<double, double>> last_position;
  double last_scale_factor = 1.0;

  void emit_move_event();
  void emit_resize_event();
  void emit_static_scale_factor_changed_event();
};

class WindowDelegate : public appkit::WindowDelegate {
 public:
  ~WindowDelegate() override;
  WindowDelegateState& state() { return state_; }

  bool should_close() override;
  void will_close() override;
  void did_resize() override;
  void did_move() override;
  void did_change_backing_properties() override;
  void did_become_key() override;
  void did_resign_key() override;
  void will_enter_full_screen() override;
  unsigned will_use_full_screen_presentation_options(unsigned proposed) override {
    return proposed;
  }
  void did_enter_full_screen() override;
  void will_exit_full_screen() override;
  void did_exit_full_screen() override;
  void did_fail_to_enter_full_screen() override;
  int dragging_entered(const std::vector<std::string>& paths) override;
  bool perform_drag_operation(const std::vector<std::string>& paths) override;
  void dragging_exited() override;
  void system_theme_changed() override;
  void effective_appearance_did_changed_on_main_thread();

 private:
  friend std::unique_ptr<WindowDelegate> new_delegate(const std::shared_ptr<window::UnownedWindow>&,
                                                      bool);
  WindowDelegate() = default;
  void queue(event::WindowEventKind e);
  WindowDelegateState state_;
  // Allocated apart from the delegate, so whoever holds a copy of this pointer can still read the
  // flag after the delegate is destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<WindowDelegate> new_delegate(const std::shared_ptr<window::UnownedWindow>& window,
                                             bool started_fullscreen);

}  // namespace tessin::platform_impl::platform::window_delegate
