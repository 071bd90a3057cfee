#include "platform/appkit/window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/appkit/application.h"
#include "platform/appkit/run_loop.h"

namespace appkit {

bool Window::allows_automatic_window_tabbing = true;

namespace {

constexpr const char* kWindowKey = "appkit-window";
constexpr const char* kCursorRectsKey = "appkit-cursor-rects";

}  // namespace

Window* Window::from_gtk(GtkWidget* w) {
  if (!w) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(w);
  return static_cast<Window*>(g_object_get_data(G_OBJECT(top), kWindowKey));
}

bool Window::places_windows() {
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
}

bool Window::nothing_decorates() {
  // GTK's own rule decides everywhere else: on Wayland it draws the title bar
  // itself unless the compositor prefers to, and on X11 the window manager
  // does (GTK_CSD=1 makes GTK draw it there too). Only an X display that no
  // window manager manages leaves a window bare.
  GdkScreen* screen = gdk_screen_get_default();
  return screen && GDK_IS_X11_SCREEN(screen) &&
         std::string_view(gdk_x11_screen_get_window_manager_name(screen)) == "unknown" &&
         std::string_view(g_getenv("GTK_CSD") ? g_getenv("GTK_CSD") : "") != "1";
}

unsigned long Window::x_window_id() const {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(gtk_));
  return w && GDK_IS_X11_WINDOW(w) ? gdk_x11_window_get_xid(w) : 0;
}

Window::Window(Rect content_rect, std::uint64_t style_mask, bool can_become_key)
    : can_become_key_(can_become_key), style_mask_(style_mask), frame_(content_rect) {
  gtk_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(gtk_);
  g_object_set_data(G_OBJECT(gtk_), kWindowKey, this);
  gtk_window_set_accept_focus(gtk_, can_become_key);
  gtk_widget_add_events(GTK_WIDGET(gtk_), GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
  buttons_[0].frame = {{7, 6}, {14, 16}};
  buttons_[1].frame = {{27, 6}, {14, 16}};
  buttons_[2].frame = {{47, 6}, {14, 16}};
  title_bar_ = {{0, frame_.size.height - 28}, {frame_.size.width, 28}};
  last_scale_ = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_));

  g_signal_connect(gtk_, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                     auto* w = static_cast<Window*>(self);
                     // The place as GTK's own move takes it (the outer corner,
                     // the title bar of either side included, the invisible
                     // resize borders left out), so a place read back and
                     // asked for again is the same place; and the size of the
                     // content, without any title bar or borders.
                     GdkRectangle r;
                     gtk_window_get_position(w->gtk_, &r.x, &r.y);
                     gtk_window_get_size(w->gtk_, &r.width, &r.height);
                     w->on_configure(r.x, r.y, r.width, r.height);
                     // The window manager frames a window as it shows it: the
                     // first few moves after that are its own.
                     if (w->fitting_ > 0) w->fitting_ = w->keep_on_screen() ? 0 : w->fitting_ - 1;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(gtk_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<Window*>(self);
                     if (w->delegate_ && !w->delegate_->should_close()) return TRUE;
                     w->close();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(gtk_, "notify::is-active", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     if (!w->delegate_) return;
                     if (gtk_window_is_active(w->gtk_))
                       w->delegate_->did_become_key();
                     else
                       w->delegate_->did_resign_key();
                   }),
                   this);
  g_signal_connect(gtk_, "notify::scale-factor",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     int s = gtk_widget_get_scale_factor(GTK_WIDGET(w->gtk_));
                     if (s == w->last_scale_) return;
                     w->last_scale_ = s;
                     if (w->delegate_) w->delegate_->did_change_backing_properties();
                   }),
                   this);
  g_signal_connect(gtk_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                     // Minimised from outside too: the title bar's button, the
                     // window manager.
                     auto* w = static_cast<Window*>(self);
                     if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
                       w->miniaturized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                       if (w->miniaturized_) w->back_from_minimised_ = true;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(gtk_, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* w = static_cast<Window*>(self);
                     if (w->wants_key_) {
                       w->wants_key_ = false;
                       if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w->gtk_)))
                         gdk_window_focus(gw, GDK_CURRENT_TIME);
                     }
                     // A window brought back from the minimised state is
                     // where the window manager kept it; while it animates
                     // the way back, the place it reports is on that way.
                     if (std::exchange(w->back_from_minimised_, false))
                       w->fitting_ = 0;
                     else
                       w->fitting_ = w->keep_on_screen() ? 0 : 3;
                     return FALSE;
                   }),
                   this);

  set_style_mask(style_mask);
  apply_geometry();
  connect_file_drops();
  Application::shared().add_window(this);
}

namespace {
std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; u++) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}
}  // namespace

void Window::connect_file_drops() {
  static GtkTargetEntry uri_list = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(GTK_WIDGET(gtk_), static_cast<GtkDestDefaults>(0), &uri_list, 1,
                    GDK_ACTION_COPY);
  g_signal_connect(gtk_, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time,
                                  gpointer self) -> gboolean {
                     auto* win = static_cast<Window*>(self);
                     if (!win->drag_inside_) {
                       win->drag_inside_ = true;
                       win->drag_want_ = DragWant::Enter;
                       gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"),
                                         time);
                     }
                     gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(gtk_, "drag-leave",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                     // GTK also leaves just before a drop; the exit is told only when no drop
                     // follows.
                     auto* win = static_cast<Window*>(self);
                     std::weak_ptr<bool> alive = win->alive_;
                     g_idle_add(
                         +[](gpointer data) -> gboolean {
                           auto* job = static_cast<std::pair<std::weak_ptr<bool>, Window*>*>(data);
                           if (auto a = job->first.lock(); a && *a) {
                             Window* w = job->second;
                             if (w->drag_inside_ && !w->drag_dropping_) {
                               w->drag_inside_ = false;
                               if (w->delegate_) w->delegate_->dragging_exited();
                             }
                           }
                           delete job;
                           return G_SOURCE_REMOVE;
                         },
                         new std::pair<std::weak_ptr<bool>, Window*>(alive, win));
                   }),
                   this);
  g_signal_connect(gtk_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time,
                                  gpointer self) -> gboolean {
                     auto* win = static_cast<Window*>(self);
                     win->drag_dropping_ = true;
                     win->drag_want_ = DragWant::Drop;
                     gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"),
                                       time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(gtk_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint, gint,
                                  GtkSelectionData* data, guint, guint time, gpointer self) {
                     auto* win = static_cast<Window*>(self);
                     auto paths = dropped_paths(data);
                     DragWant want = std::exchange(win->drag_want_, DragWant::Nothing);
                     if (want == DragWant::Enter) {
                       if (win->delegate_) win->delegate_->dragging_entered(paths);
                     } else if (want == DragWant::Drop) {
                       bool ok = win->delegate_ && win->delegate_->perform_drag_operation(paths);
                       win->drag_inside_ = false;
                       win->drag_dropping_ = false;
                       gtk_drag_finish(ctx, ok, FALSE, time);
                     }
                   }),
                   this);
}

Window::~Window() {
  *alive_ = false;
  Application::shared().remove_window(this);
  g_object_set_data(G_OBJECT(gtk_), kWindowKey, nullptr);
  g_signal_handlers_disconnect_by_data(gtk_, this);
  gtk_widget_destroy(GTK_WIDGET(gtk_));
  g_object_unref(gtk_);
}

void Window::set_style_mask(std::uint64_t mask) {
  style_mask_ = mask;
  gtk_window_set_decorated(gtk_, (mask & kTitled) != 0);
  gtk_window_set_resizable(gtk_, (mask & kResizable) != 0);
  hold_size();
  gtk_window_set_deletable(gtk_, (mask & kClosable) != 0);
}

std::string Window::title() const {
  const char* t = gtk_window_get_title(gtk_);
  return t ? t : "";
}

void Window::set_title(const std::string& title) {
  gtk_window_set_title(gtk_, title.c_str());
  if (header_bar_) gtk_header_bar_set_title(GTK_HEADER_BAR(header_bar_), title.c_str());
}

void Window::set_draws_title_bar(bool on) {
  if (on == draws_title_bar()) return;
  if (!on) {
    gtk_window_set_titlebar(gtk_, nullptr);
    header_bar_ = nullptr;
    return;
  }
  header_bar_ = gtk_header_bar_new();
  auto* bar = GTK_HEADER_BAR(header_bar_);
  gtk_header_bar_set_title(bar, gtk_window_get_title(gtk_));
  gtk_header_bar_set_show_close_button(bar, TRUE);
  // Without a window manager nothing can minimise or maximise a window (nor
  // bring a minimised one back): close is the one button that acts.
  gtk_header_bar_set_decoration_layout(bar, ":close");
  gtk_widget_show(header_bar_);
  gtk_window_set_titlebar(gtk_, header_bar_);
}

bool Window::keep_on_screen() {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(gtk_));
  if (!gw || in_full_screen() || gtk_window_is_maximized(gtk_)) return true;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
  if (!monitor) return true;
  GdkRectangle area, outer;
  gdk_monitor_get_workarea(monitor, &area);
  gdk_window_get_frame_extents(gw, &outer);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(gtk_, &x, &y);
  gtk_window_get_size(gtk_, &width, &height);
  // The window as GTK places it: from its outer corner (where the frame
  // begins, without the invisible resize borders a window drawing its own
  // title bar has around it) with what the title bar and borders add,
  // whoever draws them.
  if (places_windows()) {
    const int inset_x = std::max(0, x - outer.x), inset_y = std::max(0, y - outer.y);
    outer = {x, y, outer.width - 2 * inset_x, outer.height - 2 * inset_y};
  }
  int extra_w = std::max(0, outer.width - width), extra_h = std::max(0, outer.height - height);
  // The window manager's frame is known once it has framed the window; the
  // size of a title bar the compositor draws (Wayland) is never told to the
  // window: room is left for one as tall as GTK's own.
  const bool framed = !gtk_window_get_decorated(gtk_) || extra_h > 0 || nothing_decorates();
  auto* style = gtk_widget_get_style_context(GTK_WIDGET(gtk_));
  if (!places_windows() && gtk_window_get_decorated(gtk_) &&
      !gtk_style_context_has_class(style, "csd") &&
      !gtk_style_context_has_class(style, "solid-csd")) {
    extra_w = std::max(extra_w, 8);
    extra_h = std::max(extra_h, 48);
  }
  const int fit_w = std::max(1, std::min(width, area.width - extra_w));
  const int fit_h = std::max(1, std::min(height, area.height - extra_h));
  if (fit_w != width || fit_h != height) {
    frame_ = {{frame_.origin.x, frame_.max_y() - fit_h}, {double(fit_w), double(fit_h)}};
    pending_configures_++;
    gtk_window_resize(gtk_, fit_w, fit_h);
    if (delegate_) delegate_->did_resize();
  }
  if (!places_windows()) return true;
  const int fit_x = std::clamp(x, area.x, std::max(area.x, area.x + area.width - fit_w - extra_w));
  const int fit_y = std::clamp(y, area.y, std::max(area.y, area.y + area.height - fit_h - extra_h));
  if (fit_x != x || fit_y != y) {
    frame_.origin = {double(fit_x), flip_y(fit_y, frame_.size.height)};
    pending_configures_++;
    gtk_window_move(gtk_, fit_x, fit_y);
    if (delegate_) delegate_->did_move();
  }
  return framed;
}

void Window::fit_before_showing() {
  // Only a window manager frames and places windows after they are asked
  // for (X11); with none, the window is fitted as it maps.
  if (!places_windows() || nothing_decorates() || in_full_screen()) return;
  GdkDisplay* d = gdk_display_get_default();
  if (!d || gdk_display_get_n_monitors(d) == 0) return;
  const int width = static_cast<int>(std::lround(frame_.size.width));
  const int height = static_cast<int>(std::lround(frame_.size.height));
  const GdkRectangle want{
      static_cast<int>(std::lround(frame_.origin.x)),
      static_cast<int>(std::lround(flip_y(frame_.origin.y, frame_.size.height))), width, height};
  // The monitor the window lies most on, else the primary one.
  GdkMonitor* monitor = nullptr;
  long most = 0;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g, both;
    gdk_monitor_get_geometry(m, &g);
    if (gdk_rectangle_intersect(&want, &g, &both) && long(both.width) * both.height > most) {
      most = long(both.width) * both.height;
      monitor = m;
    }
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(d);
  if (!monitor) monitor = gdk_display_get_monitor(d, 0);
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // Room for a title bar and borders as large as GTK's own, whatever the
  // window manager's turn out to be; once they are known the window is
  // fitted to them (keep_on_screen).
  constexpr int kBorders = 8, kTitleBar = 48;
  const int x =
      std::clamp(want.x, area.x, std::max(area.x, area.x + area.width - width - kBorders));
  const int y =
      std::clamp(want.y, area.y, std::max(area.y, area.y + area.height - height - kTitleBar));
  if (x == want.x && y == want.y) return;
  frame_.origin = {double(x), flip_y(y, frame_.size.height)};
  if (delegate_) delegate_->did_move();
}

void Window::hold_size() {
  // GTK sizes a window that cannot be resized by what its content asks for
  // and ignores a resize, so its size is asked for as the window's own.
  // With its own title bar the window is larger than its content, so the
  // content asks.
  GtkWidget* held = header_bar_ && content_view_ ? content_view_ : GTK_WIDGET(gtk_);
  if (style_mask_ & kResizable) {
    gtk_widget_set_size_request(held, -1, -1);
    return;
  }
  gtk_widget_set_size_request(held, std::max(1, static_cast<int>(std::lround(frame_.size.width))),
                              std::max(1, static_cast<int>(std::lround(frame_.size.height))));
}

void Window::apply_geometry() {
  int x = static_cast<int>(std::lround(frame_.origin.x));
  int y = static_cast<int>(std::lround(flip_y(frame_.origin.y, frame_.size.height)));
  int w = std::max(1, static_cast<int>(std::lround(frame_.size.width)));
  int h = std::max(1, static_cast<int>(std::lround(frame_.size.height)));
  pending_configures_++;
  gtk_window_move(gtk_, x, y);
  hold_size();
  gtk_window_resize(gtk_, w, h);
  title_bar_ = {{0, frame_.size.height - 28}, {frame_.size.width, 28}};
}

void Window::on_configure(int x, int y, int width, int height) {
  // Minimised, the window is nowhere the person put it (the window manager
  // may animate it to its icon): the frame stays the one it had.
  if (miniaturized_) return;
  Rect seen{{double(x), flip_y(y, height)}, {double(width), double(height)}};
  // Where the compositor places windows itself (Wayland) the position an
  // app sees is no place on the screen: the frame keeps the one it was given,
  // so a saved place survives a session that cannot use it.
  if (!places_windows()) seen.origin = {frame_.origin.x, frame_.max_y() - height};
  if (seen == frame_) {
    pending_configures_ = 0;
    return;
  }
  // Our own requests are answered in order; an answer that differs from the
  // frame while requests are outstanding is a stale one.
  if (pending_configures_ > 0) {
    pending_configures_--;
    return;
  }
  bool moved = seen.origin.x != frame_.origin.x || seen.max_y() != frame_.max_y();
  bool resized = seen.size != frame_.size;
  frame_ = seen;
  if (!delegate_) return;
  if (resized)
    delegate_->did_resize();
  else if (moved)
    delegate_->did_move();
}

void Window::set_frame(Rect frame, bool) {
  Rect old = frame_;
  frame_ = frame;
  apply_geometry();
  if (!delegate_) return;
  if (old.size != frame.size)
    delegate_->did_resize();
  else if (old.origin != frame.origin)
    delegate_->did_move();
}

void Window::set_frame_top_left_point(Point p) {
  set_frame({{p.x, p.y - frame_.size.height}, frame_.size}, true);
}

void Window::set_content_size(Size s) {
  // The top edge stays where it is.
  set_frame({{frame_.origin.x, frame_.max_y() - s.height}, s}, true);
}

void Window::center() {
  auto s = screen() ? screen() : main_screen();
  if (!s) return;
  Rect v = s->visible_frame;
  // Like the platform: centred horizontally, a little above the middle.
  double x = v.origin.x + std::floor((v.size.width - frame_.size.width) / 2);
  double y = v.origin.y + std::floor((v.size.height - frame_.size.height) * 2 / 3);
  set_frame({{x, y}, frame_.size}, false);
}

void Window::apply_hints() {
  GdkGeometry g{};
  g.min_width = static_cast<int>(std::max(0.0, std::min(min_size_.width, 1e6)));
  g.min_height = static_cast<int>(std::max(0.0, std::min(min_size_.height, 1e6)));
  g.max_width = static_cast<int>(std::max(1.0, std::min(max_size_.width, 1e6)));
  g.max_height = static_cast<int>(std::max(1.0, std::min(max_size_.height, 1e6)));
  int hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  if (resize_increments_) {
    g.width_inc = static_cast<int>(resize_increments_->width);
    g.height_inc = static_cast<int>(resize_increments_->height);
    hints |= GDK_HINT_RESIZE_INC;
  }
  gtk_window_set_geometry_hints(gtk_, nullptr, &g, static_cast<GdkWindowHints>(hints));
}

void Window::set_min_size(Size s) {
  min_size_ = s;
  apply_hints();
}
void Window::set_max_size(Size s) {
  max_size_ = s;
  apply_hints();
}
void Window::set_resize_increments(Size s) {
  resize_increments_ = s;
  apply_hints();
}

double Window::backing_scale_factor() const {
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(gtk_)));
}

std::optional<Screen> Window::screen() const {
  // The screen holding the window's centre; none when it lies off every screen.
  Point c{frame_.origin.x + frame_.size.width / 2, frame_.origin.y + frame_.size.height / 2};
  for (auto& s : screens()) {
    Rect f = s.frame;
    if (c.x >= f.origin.x && c.x < f.origin.x + f.size.width && c.y >= f.origin.y &&
        c.y < f.max_y())
      return s;
  }
  return std::nullopt;
}

bool Window::is_visible() const {
  return !closed_ && !miniaturized_ && gtk_widget_get_visible(GTK_WIDGET(gtk_));
}

void Window::make_key_and_order_front() {
  if (closed_) return;
  if (!gtk_widget_get_mapped(GTK_WIDGET(gtk_))) fit_before_showing();
  gtk_widget_show_all(GTK_WIDGET(gtk_));
  apply_geometry();
  if (can_become_key_) {
    if (gtk_widget_get_mapped(GTK_WIDGET(gtk_)))
      gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(gtk_)), GDK_CURRENT_TIME);
    else
      wants_key_ = true;
  }
}

void Window::order_front() {
  if (closed_) return;
  if (!gtk_widget_get_mapped(GTK_WIDGET(gtk_))) fit_before_showing();
  gtk_widget_show_all(GTK_WIDGET(gtk_));
  apply_geometry();
}

void Window::order_out() {
  gtk_widget_hide(GTK_WIDGET(gtk_));
}

void Window::close() {
  if (closed_) return;
  if (delegate_) delegate_->will_close();
  closed_ = true;
  gtk_widget_hide(GTK_WIDGET(gtk_));
}

bool Window::is_key_window() const {
  return gtk_window_is_active(gtk_);
}

void Window::set_level(long level) {
  level_ = level;
  gtk_window_set_keep_above(gtk_, level > 0);
  gtk_window_set_keep_below(gtk_, level < 0);
}

void Window::miniaturize() {
  miniaturized_ = true;
  gtk_window_iconify(gtk_);
}

void Window::deminiaturize() {
  miniaturized_ = false;
  gtk_window_deiconify(gtk_);
}

void Window::zoom() {
  auto s = screen() ? screen() : main_screen();
  if (!s) return;
  if (is_zoomed()) {
    gtk_window_unmaximize(gtk_);
    set_frame(user_frame_.value_or(Rect{{50, 50}, {800, 600}}), true);
  } else {
    user_frame_ = frame_;
    gtk_window_maximize(gtk_);
    set_frame(s->visible_frame, true);
  }
}

bool Window::is_zoomed() const {
  // Maximised by the window manager (its title-bar button, its keys) too.
  if (gtk_window_is_maximized(gtk_)) return true;
  auto s = screen();
  if (!s) return false;
  Rect v = s->visible_frame;
  return std::abs(frame_.origin.x - v.origin.x) < 1 && std::abs(frame_.origin.y - v.origin.y) < 1 &&
         std::abs(frame_.size.width - v.size.width) < 1 &&
         std::abs(frame_.size.height - v.size.height) < 1;
}

void Window::toggle_full_screen() {
  if (in_transition_) return;
  in_transition_ = true;
  full_screen_toggles_++;
  bool entering = !in_full_screen();
  if (delegate_) {
    if (entering) {
      delegate_->will_enter_full_screen();
      delegate_->will_use_full_screen_presentation_options(1024 | 2 | 8);
    } else {
      delegate_->will_exit_full_screen();
    }
  }
  // The transition ends in a later turn, like the platform's animation.
  std::weak_ptr<bool> alive = alive_;
  g_timeout_add(
      1,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<std::pair<std::weak_ptr<bool>, std::pair<Window*, bool>>*>(data);
        if (auto a = job->first.lock(); a && *a)
          job->second.first->finish_transition(job->second.second);
        delete job;
        return G_SOURCE_REMOVE;
      },
      new std::pair<std::weak_ptr<bool>, std::pair<Window*, bool>>(alive, {this, entering}));
}

void Window::finish_transition(bool entering) {
  in_transition_ = false;
  if (entering) {
    auto s = screen() ? screen() : main_screen();
    if (fail_next_entry_ || !s) {
      fail_next_entry_ = false;
      if (delegate_) delegate_->did_fail_to_enter_full_screen();
      return;
    }
    frame_before_full_screen_ = frame_;
    style_mask_ |= kFullScreen;
    gtk_window_fullscreen(gtk_);
    frame_ = s->frame;
    apply_geometry();
    if (delegate_) delegate_->did_enter_full_screen();
  } else {
    style_mask_ &= ~static_cast<std::uint64_t>(kFullScreen);
    gtk_window_unfullscreen(gtk_);
    if (frame_before_full_screen_) frame_ = *frame_before_full_screen_;
    apply_geometry();
    if (delegate_) delegate_->did_exit_full_screen();
  }
}

void Window::set_content_view(GtkWidget* view) {
  if (view == content_view_) return;
  if (content_view_) gtk_container_remove(GTK_CONTAINER(gtk_), content_view_);
  content_view_ = view;
  if (view) {
    g_object_ref(view);  // the window holds its content view
    gtk_container_add(GTK_CONTAINER(gtk_), view);
    g_object_unref(view);
    if (gtk_widget_get_visible(GTK_WIDGET(gtk_))) gtk_widget_show_all(view);
  }
  if (header_bar_) hold_size();
}

bool Window::make_first_responder(GtkWidget* view) {
  first_responder_ = view;
  // GTK gives the keys to its focus widget alone: focus inside the view (a
  // web view in the content view) already makes the view the responder, and
  // taking the focus to the view itself would leave the keys with nothing.
  GtkWidget* focus = gtk_window_get_focus(gtk_);
  const bool inside = focus && (focus == view || (view && gtk_widget_is_ancestor(focus, view)));
  if (view && !inside && gtk_widget_get_can_focus(view)) gtk_widget_grab_focus(view);
  return true;
}

void Window::select_next_key_view() {
  if (first_responder_) gtk_widget_child_focus(GTK_WIDGET(gtk_), GTK_DIR_TAB_FORWARD);
}
void Window::select_previous_key_view() {
  if (first_responder_) gtk_widget_child_focus(GTK_WIDGET(gtk_), GTK_DIR_TAB_BACKWARD);
}

void Window::set_cursor_rects_handler(GtkWidget* view, std::function<void()> handler) {
  g_object_set_data_full(
      G_OBJECT(view), kCursorRectsKey, new std::function<void()>(std::move(handler)),
      +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void Window::invalidate_cursor_rects_for_view(GtkWidget* view) {
  cursor_name_.clear();
  if (GdkWindow* gw = view ? gtk_widget_get_window(view) : nullptr)
    gdk_window_set_cursor(gw, nullptr);
  auto* handler =
      static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(view), kCursorRectsKey));
  if (handler && *handler) (*handler)();
}

void Window::add_cursor_rect(GtkWidget* view, const std::string& cursor_name) {
  Window* w = from_gtk(view);
  if (w) w->cursor_name_ = cursor_name;
  GdkWindow* gw = gtk_widget_get_window(view);
  if (!gw) return;
  GdkCursor* c = cursor_name == "none"
                     ? gdk_cursor_new_for_display(gdk_window_get_display(gw), GDK_BLANK_CURSOR)
                     : gdk_cursor_new_from_name(gdk_window_get_display(gw), cursor_name.c_str());
  gdk_window_set_cursor(gw, c);
  if (c) g_object_unref(c);
}

TitleBarButton* Window::standard_window_button(WindowButton b) {
  if (!(style_mask_ & kTitled)) return nullptr;
  if (b == kFullScreenButton) return &full_screen_button_;
  if (b < 0 || b > 2) return nullptr;
  return &buttons_[static_cast<std::size_t>(b)];
}

void Window::perform_window_drag() {
  if (!gtk_widget_get_realized(GTK_WIDGET(gtk_))) return;
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(gtk_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  int x = 0, y = 0;
  GdkModifierType held{};
  gdk_window_get_device_position(
      gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(gtk_))), pointer, &x, &y, &held);
  // Only while the primary button that pressed is still down: a drag begun
  // after its release would carry the window along with the free pointer.
  if (!(held & GDK_BUTTON1_MASK)) return;
  gtk_window_begin_move_drag(gtk_, 1, x, y, GDK_CURRENT_TIME);
}

void Window::request_user_attention(int kind) {
  attention_ = kind;
  gtk_window_set_urgency_hint(gtk_, TRUE);
}

void Window::add_child_window(Window* child) {
  gtk_window_set_transient_for(child->gtk_, gtk_);
}

void Window::set_opaque(bool o) {
  opaque_ = o;
  gtk_widget_set_app_paintable(GTK_WIDGET(gtk_), !o);
}

void Window::set_background_color(std::optional<Color> c) {
  background_ = c;
}

}  // namespace appkit
