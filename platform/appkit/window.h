#pragma once
// A top-level window over a GtkWindow. The frame is kept here in the
// platform's bottom-left screen coordinates and applied to GTK; changes made
// from outside (the window system, xdotool) come back through configure
// events. With no window manager there is no title bar, so the frame and the
// content rectangle coincide. What GTK has no counterpart for (the style-mask
// bits beyond titled, closable and resizable, levels, collection behaviour,
// sharing type, title-bar buttons, ...) is kept as plain state; where GTK has a
// counterpart the window also applies it.
#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/screen.h"

namespace appkit {

enum StyleMask : std::uint64_t {
  kTitled = 1,
  kClosable = 2,
  kMiniaturizable = 4,
  kResizable = 8,
  kUtilityWindow = 16,
  kFullScreen = 16384,
  kFullSizeContentView = 32768,
};

enum WindowButton : int {
  kCloseButton = 0,
  kMiniaturizeButton = 1,
  kZoomButton = 2,
  kFullScreenButton = 7
};

struct TitleBarButton {
  bool hidden = false;
  bool enabled = true;
  Rect frame;  // within the title-bar container
};

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  virtual bool should_close() { return true; }
  virtual void will_close() {}
  virtual void did_resize() {}
  virtual void did_move() {}
  virtual void did_change_backing_properties() {}
  virtual void did_become_key() {}
  virtual void did_resign_key() {}
  virtual void will_enter_full_screen() {}
  virtual unsigned will_use_full_screen_presentation_options(unsigned proposed) { return proposed; }
  virtual void did_enter_full_screen() {}
  virtual void did_fail_to_enter_full_screen() {}
  virtual void will_exit_full_screen() {}
  virtual void did_exit_full_screen() {}
  // File drags: the paths on the pasteboard.
  virtual int dragging_entered(const std::vector<std::string>&) { return 0; }
  virtual bool perform_drag_operation(const std::vector<std::string>&) { return false; }
  virtual void dragging_exited() {}
  // The system's light/dark switch changed ("AppleInterfaceThemeChangedNotification").
  virtual void system_theme_changed() {}
};

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Color&) const = default;
};

class Window {
 public:
  Window(Rect content_rect, std::uint64_t style_mask, bool can_become_key);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  GtkWindow* gtk() const { return gtk_; }
  std::uintptr_t window_number() const { return reinterpret_cast<std::uintptr_t>(this); }
  static Window* from_gtk(GtkWidget* w);
  // Whether the app places its windows (X11); under Wayland the compositor
  // does, and positions asked for are left to it.
  static bool places_windows();
  // Whether nothing would draw a title bar for a decorated window: an X
  // display without a window manager.
  static bool nothing_decorates();
  // The X window behind it (0 until it is realised), for tools like xdotool.
  unsigned long x_window_id() const;

  void set_delegate(WindowDelegate* d) { delegate_ = d; }
  WindowDelegate* delegate() const { return delegate_; }

  bool can_become_key_window() const { return can_become_key_; }
  std::uint64_t style_mask() const { return style_mask_; }
  void set_style_mask(std::uint64_t mask);

  std::string title() const;
  void set_title(const std::string& title);

  // Frame and content.
  Rect frame() const { return frame_; }
  void set_frame(Rect frame, bool display);
  void set_frame_top_left_point(Point p);
  void set_content_size(Size s);
  Rect content_rect_for_frame_rect(Rect r) const { return r; }
  Rect frame_rect_for_content_rect(Rect r) const { return r; }
  void center();
  Size min_size() const { return min_size_; }
  Size max_size() const { return max_size_; }
  void set_min_size(Size s);
  void set_max_size(Size s);
  std::optional<Size> resize_increments() const { return resize_increments_; }
  void set_resize_increments(Size s);
  double backing_scale_factor() const;
  std::optional<Screen> screen() const;

  // Ordering and visibility.
  bool is_visible() const;
  void make_key_and_order_front();
  void order_front();
  void order_out();
  void close();
  bool is_closed() const { return closed_; }
  bool is_key_window() const;
  long level() const { return level_; }
  void set_level(long level);

  // Minimising, zooming and full screen.
  void miniaturize();
  void deminiaturize();
  bool is_miniaturized() const { return miniaturized_; }
  void zoom();
  bool is_zoomed() const;
  // Starts the transition into or out of full screen; the delegate hears of
  // its start at once and of its end in a later turn of the main loop.
  void toggle_full_screen();
  bool in_full_screen() const { return (style_mask_ & kFullScreen) != 0; }
  // Makes the next entry into full screen fail (the platform refuses it).
  void fail_next_full_screen_entry() { fail_next_entry_ = true; }
  int full_screen_toggles() const { return full_screen_toggles_; }

  // Content view and responders.
  GtkWidget* content_view() const { return content_view_; }
  void set_content_view(GtkWidget* view);
  GtkWidget* first_responder() const { return first_responder_; }
  bool make_first_responder(GtkWidget* view);
  void set_initial_first_responder(GtkWidget* v) { initial_first_responder_ = v; }
  void select_next_key_view();
  void select_previous_key_view();
  // Asks the view to rebuild its cursor rectangles (see set_cursor_rects_handler).
  void invalidate_cursor_rects_for_view(GtkWidget* view);
  static void set_cursor_rects_handler(GtkWidget* view, std::function<void()> handler);
  // The cursor the view placed over its bounds: a cursor name, "none" for the
  // invisible cursor, or empty for no cursor of the window's own.
  static void add_cursor_rect(GtkWidget* view, const std::string& cursor_name);
  std::string cursor_name() const { return cursor_name_; }

  // A title bar the window draws itself (a header bar with its close button,
  // and resize edges around the window), for where nothing else decorates it
  // (see nothing_decorates). It is part of the frame, above the content view.
  void set_draws_title_bar(bool on);
  bool draws_title_bar() const { return header_bar_ != nullptr; }

  // Title-bar buttons: present when the window is titled.
  TitleBarButton* standard_window_button(WindowButton b);
  Rect title_bar_container() const { return title_bar_; }
  void set_title_bar_container(Rect r) { title_bar_ = r; }

  // Moves the window with the pointer while its primary button is held.
  void perform_window_drag();
  void request_user_attention(int kind);
  std::optional<int> last_attention_request() const { return attention_; }
  void add_child_window(Window* child);

  // Plain state.
  bool is_movable() const { return movable_; }
  void set_movable(bool m) { movable_ = m; }
  bool movable_by_window_background = false;
  bool titlebar_appears_transparent = false;
  int title_visibility = 0;
  int sharing_type = 1;
  std::uint64_t collection_behavior = 0;
  std::optional<std::string> tabbing_identifier;
  bool has_shadow = true;
  bool accepts_mouse_moved_events = false;
  bool released_when_closed = true;
  bool can_hide = true;
  bool ignores_mouse_events = false;
  std::vector<std::string> registered_dragged_types;
  static bool allows_automatic_window_tabbing;
  bool is_opaque() const { return opaque_; }
  void set_opaque(bool o);
  // Absent: the platform's default window background.
  std::optional<Color> background_color() const { return background_; }
  void set_background_color(std::optional<Color> c);

 private:
  void connect_file_drops();
  void apply_geometry();
  void hold_size();  // a window that cannot be resized keeps its frame's size
  void apply_hints();
  void on_configure(int x, int y, int width, int height);
  // Once shown: a window larger than its monitor's work area, or partly
  // outside it, is fitted into it, its title bar and borders included.
  // False while the window manager's frame is not known yet; the window is
  // fitted again as the frame arrives (`fitting_` more configure events).
  bool keep_on_screen();
  // Before it is shown: a frame off its monitor's work area is brought onto
  // it, since a window manager may apply the place asked for after it has
  // framed and placed the window, when the window is fitted no more.
  void fit_before_showing();
  void finish_transition(bool entering);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  GtkWindow* gtk_;
  WindowDelegate* delegate_ = nullptr;
  bool can_become_key_;
  std::uint64_t style_mask_;
  Rect frame_;
  Size min_size_{0, 0};
  Size max_size_{3.4028234663852886e38, 3.4028234663852886e38};
  std::optional<Size> resize_increments_;
  long level_ = 0;
  bool closed_ = false;
  bool miniaturized_ = false;
  bool back_from_minimised_ = false;  // until the map that ends the minimised state
  bool wants_key_ = false;
  std::optional<Rect> user_frame_;
  std::optional<Rect> frame_before_full_screen_;
  bool in_transition_ = false;
  bool fail_next_entry_ = false;
  int full_screen_toggles_ = 0;
  int pending_configures_ = 0;
  int fitting_ = 0;
  int last_scale_ = 1;
  // File drags: what the data asked of the drag is for, and whether the
  // pointer left without dropping.
  enum class DragWant { Nothing, Enter, Drop } drag_want_ = DragWant::Nothing;
  bool drag_inside_ = false;
  bool drag_dropping_ = false;
  bool movable_ = true;
  bool opaque_ = true;
  std::optional<Color> background_;
  std::optional<int> attention_;
  GtkWidget* content_view_ = nullptr;
  GtkWidget* first_responder_ = nullptr;
  GtkWidget* initial_first_responder_ = nullptr;
  std::string cursor_name_;
  std::array<TitleBarButton, 3> buttons_;
  TitleBarButton full_screen_button_;
  Rect title_bar_;
  GtkWidget* header_bar_ = nullptr;
};

}  // namespace appkit
