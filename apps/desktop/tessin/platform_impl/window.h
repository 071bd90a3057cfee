#pragma once
// One native window: a TessinWindow (an appkit::Window) with its TessinView
// content view and its window delegate, and the state they share.
#include <atomic>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/appkit/text_input.h"
#include "platform/appkit/window.h"
#include "tessin/cursor.h"
#include "tessin/platform_impl/locked.h"
#include "tessin/platform_impl/progress_bar.h"
#include "tessin/platform_impl/view.h"
#include "tessin/window_attributes.h"

namespace tessin::platform_impl::platform {

namespace window_delegate {
class WindowDelegate;
}

namespace window {

using tessin::window::Fullscreen;
using tessin::window::Theme;

// Equality of two optional full-screen requests.
bool fullscreen_equal(const std::optional<Fullscreen>& a, const std::optional<Fullscreen>& b);

struct SharedState {
  bool resizable = true;
  std::optional<Fullscreen> fullscreen;
  bool in_fullscreen_transition = false;
  std::optional<std::optional<Fullscreen>> target_fullscreen;
  bool maximized = false;
  std::optional<appkit::Rect> standard_frame;
  bool is_simple_fullscreen = false;
  std::optional<std::uint64_t> saved_style;
  std::optional<unsigned> saved_presentation_options;
  Theme current_theme = Theme::Light;
};
using SharedStateCell = Locked<SharedState>;

// Style bits the shell knows.
constexpr std::uint64_t kKnownStyleBits = 61919;

class UnownedWindow : public std::enable_shared_from_this<UnownedWindow> {
 public:
  // Main thread only. Returns the window record and its delegate, which the
  // caller keeps for as long as the window exists.
  static std::pair<std::shared_ptr<UnownedWindow>, std::unique_ptr<window_delegate::WindowDelegate>>
  create(tessin::window::WindowAttributes attributes, tessin::window::MacWindowAttributes mac);
  ~UnownedWindow();

  const std::shared_ptr<appkit::Window>& ns_window() const { return ns_window_; }
  const std::shared_ptr<view::TessinView>& ns_view() const { return ns_view_; }
  const std::shared_ptr<SharedStateCell>& shared_state() const { return shared_state_; }
  event::WindowId id() const { return ns_window_->window_number(); }
  // The widget that holds the window's content: the web-view host puts its
  // own widget in its place with `set_content_view`.
  GtkWidget* content_view() const { return ns_window_->content_view(); }
  void set_content_view(GtkWidget* widget) { ns_window_->set_content_view(widget); }
  double scale_factor() const;

  // Title, visibility, redraw.
  std::string title() const { return ns_window_->title(); }
  void set_title(const std::string& title);
  void set_visible(bool visible);
  void request_redraw();

  // Positions and sizes.
  dpi::PhysicalPosition inner_position() const;
  dpi::PhysicalPosition outer_position() const;
  void set_outer_position(const dpi::Position& p);
  dpi::PhysicalSize inner_size() const;
  dpi::PhysicalSize outer_size() const;
  void set_inner_size(const dpi::Size& s);
  void set_min_inner_size(const std::optional<dpi::Size>& s);
  void set_max_inner_size(const std::optional<dpi::Size>& s);
  void set_inner_size_constraints(const tessin::window::WindowSizeConstraints& c);

  // Style, zoom, minimise, decorations.
  void set_style_mask_sync(std::uint64_t mask);
  void set_style_mask_async(std::uint64_t mask);
  bool is_zoomed() const;
  void set_maximized(bool maximized);
  void set_minimized(bool minimized);
  void set_resizable(bool resizable);
  bool is_maximizable() const;
  void set_maximizable(bool maximizable);
  void set_decorations(bool decorations);
  bool is_decorated() const { return decorations_; }
  void set_closable(bool closable);
  void set_minimizable(bool minimizable);
  void set_fullsize_content_view(bool on);
  void set_always_on_top(bool on);
  void set_background_color(std::optional<std::array<std::uint8_t, 4>> rgba);
  void set_content_protection(bool on);
  void set_visible_on_all_workspaces(bool on);
  void request_user_attention(std::optional<tessin::window::UserAttentionType> kind);
  void set_focus();
  void drag_window();
  void set_traffic_light_inset(const dpi::Position& inset);

  // Appearance and cursor.
  Theme theme() const;
  void set_theme(std::optional<Theme> theme);
  void set_cursor_icon(cursor::CursorIcon icon);
  void set_cursor_visible(bool visible);
  base::Status set_cursor_position(const dpi::Position& position);

  // Monitors.
  std::optional<monitor::MonitorHandle> current_monitor_inner() const;

  // Full screen.
  std::optional<Fullscreen> fullscreen() const;
  void set_fullscreen(std::optional<Fullscreen> request);
  void set_simple_fullscreen(bool on);
  void restore_state_from_fullscreen();

  // Dock tile (application-wide; the window is not involved).
  static void set_badge_label(std::optional<std::string> label);
  static void set_progress_bar(const DockProgress& progress);

 private:
  UnownedWindow() = default;
  std::shared_ptr<appkit::Window> ns_window_;
  std::shared_ptr<view::TessinView> ns_view_;
  std::shared_ptr<SharedStateCell> shared_state_;
  std::weak_ptr<Locked<view::CursorState>> cursor_state_;
  std::optional<dpi::PhysicalSize> inner_rect_;
  bool transparent_ = false;
  std::atomic<bool> decorations_{true};
};

// The mask to put back after full screen: the saved one (or the current one)
// with Resizable following `resizable`.
std::uint64_t saved_style(SharedState& state, const appkit::Window& window);

// Application-wide appearance.
Theme get_ns_theme();
void set_ns_theme(std::optional<Theme> theme);

// Adds or removes style bits at once; the view is made first responder again.
void toggle_style_mask(appkit::Window& window, GtkWidget* view, std::uint64_t mask, bool on);

// Window-level size limits in logical content units.
void set_min_inner_size(appkit::Window& window, double width, double height);
void set_max_inner_size(appkit::Window& window, double width, double height);

}  // namespace window
}  // namespace tessin::platform_impl::platform
