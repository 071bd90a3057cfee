#pragma once
// The portable window the framework's run-time holds: the window record and
// its delegate, kept together for the window's life.
//
// Content: `window_handle()` is the GtkWidget that fills the window (the
// shell's own view at first). The web-view host either adds its widget
// inside that view, or replaces it with `set_content_view`; the shell's view
// keeps its state (the title-bar inset, the cursor) either way.
#include <gtk/gtk.h>

#include <memory>

#include "tessin/platform_impl/window.h"
#include "tessin/platform_impl/window_delegate.h"
#include "tessin/window_attributes.h"

namespace tessin::window {

class Window {
 public:
  // Main thread only.
  static Window create(WindowAttributes attributes = {}, MacWindowAttributes mac = {});

  platform_impl::platform::window::UnownedWindow& inner() const { return *window_; }
  std::shared_ptr<platform_impl::platform::window::UnownedWindow> shared() const { return window_; }
  event::WindowId id() const { return window_->id(); }

  GtkWidget* window_handle() const { return window_->content_view(); }
  void set_content_view(GtkWidget* widget) { window_->set_content_view(widget); }
  // The shell's own view, wherever the content now is.
  GtkWidget* shell_view() const { return window_->ns_view()->widget(); }

  bool is_decorated() const { return window_->is_decorated(); }
  void set_content_protection(bool on) { window_->set_content_protection(on); }
  void set_visible_on_all_workspaces(bool on) { window_->set_visible_on_all_workspaces(on); }

 private:
  std::shared_ptr<platform_impl::platform::window::UnownedWindow> window_;
  std::shared_ptr<platform_impl::platform::window_delegate::WindowDelegate> delegate_;
};

}  // namespace tessin::window
