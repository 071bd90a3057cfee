/*
 * Puts the engine's cards on the desktop as one GTK window each and feeds pointer events back to
 * the engine. Cards are kept by serial, and calls for an unknown serial do nothing; a card is
 * created fully transparent, and placing, showing and fading it are separate calls. Input handlers
 * turn GTK events into small event codes for the engine and wake the driver when it returns true.
 * Confetti runs apart from the cards, in a single click-through overlay window with its own timer.
 * Windows are positioned by layer-shell margins on Wayland and by plain moves elsewhere.
 */
#include "surface/gtk_surface.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "paint/paint.h"
#include "platform/color_scheme/color_scheme.h"

namespace toast::surface {
namespace {

layout::Rect rect_of(const GdkRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

GdkMonitor* monitor_at(GdkDisplay* d, int x, int y) {
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    if (rect_of(g).contains(x, y)) return m;
  }
  return nullptr;
}

// Under a Wayland compositor no app places its windows: cards go on the
// compositor's overlay layer (layer shell), placed by their margins from the
// top-left corner of their screen. Where the compositor offers no layer shell
// the backend has moved to XWayland (see install_backend).
bool layered() {
  // Settled once, at the first call, so the default display must be open by then; without one the
  // answer stays false for the whole run.
  static const bool on =
      GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && gtk_layer_is_supported();
  return on;
}

// Margins count from the monitor's own corner: x 3000 on a monitor that starts at 1920 gives a
// left margin of 1080. A point on no monitor is measured from the first one, and with no monitor
// at all g stays zero.
void place_at(GtkWidget* w, int x, int y) {
  if (!layered()) {
    gtk_window_move(GTK_WINDOW(w), x, y);
    return;
  }
  GdkDisplay* d = gdk_display_get_default();
  GdkMonitor* m = monitor_at(d, x, y);
  if (!m) m = gdk_display_get_monitor(d, 0);
  GdkRectangle g{};
  if (m) gdk_monitor_get_geometry(m, &g);
  gtk_layer_set_monitor(GTK_WINDOW(w), m);
  gtk_layer_set_margin(GTK_WINDOW(w), GTK_LAYER_SHELL_EDGE_LEFT, x - g.x);
  gtk_layer_set_margin(GTK_WINDOW(w), GTK_LAYER_SHELL_EDGE_TOP, y - g.y);
}

// A window that floats above others, takes no focus and has no frame.
GtkWidget* floating_window(const char* title) {
  // On X11 a popup window bypasses the window manager, which could otherwise move or frame it;
  // layer shell works only with a toplevel.
  GtkWidget* w = gtk_window_new(layered() ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
  if (layered()) {
    gtk_layer_init_for_window(GTK_WINDOW(w));
    gtk_layer_set_namespace(GTK_WINDOW(w), "tostary");
    gtk_layer_set_layer(GTK_WINDOW(w), GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_anchor(GTK_WINDOW(w), GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
    gtk_layer_set_anchor(GTK_WINDOW(w), GTK_LAYER_SHELL_EDGE_TOP, TRUE);
    gtk_layer_set_keyboard_interactivity(GTK_WINDOW(w), FALSE);
  }
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(w), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(w), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_widget_set_app_paintable(w, TRUE);
  // Gives the window an alpha channel so that card corners can be clear. The visual must be chosen
  // before the window is realized; without an RGBA visual the default one stays.
  if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w))) gtk_widget_set_visual(w, v);
  return w;
}

}  // namespace

GtkSurface::GtkSurface(engine::Engine& engine) : engine_(engine), driver_(engine, *this) {
  // Screens coming and going move the stack to a screen that is there.
  if (GdkScreen* screen = gdk_screen_get_default())
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(+[](GdkScreen*, gpointer self) {
                       auto* s = static_cast<GtkSurface*>(self);
                       s->engine_.rehome();
                       s->driver_.sync();
                     }),
                     this);
  // A theme change may change the system appearance: look again now and
  // twice more while the settings settle.
  auto theme_changed = +[](GObject*, GParamSpec*, gpointer self) {
    auto* s = static_cast<GtkSurface*>(self);
    s->driver_.wake();
    for (unsigned ms : {250u, 1000u})
      g_timeout_add(ms, [](gpointer d) -> gboolean {
        static_cast<GtkSurface*>(d)->driver_.wake();
        return G_SOURCE_REMOVE;
      }, self);
  };
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(theme_changed), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(theme_changed), this);
  }
  // The desktop's colour scheme: the settings portal, else GTK's settings.
  scheme_listener_ = color_scheme::listen([this](bool) { driver_.wake(); });
}

// The map frees only the Card structs, so each window is destroyed by hand while the Card its
// handlers point to still exists.
GtkSurface::~GtkSurface() {
  color_scheme::forget(scheme_listener_);
  close_overlay();
  for (auto& [s, c] : cards_) gtk_widget_destroy(c->window);
}

// Picks the monitor in steps: the one under the centre of near (unless following the pointer), the
// one under the pointer, the primary, the first. With no display or monitor it answers a fixed
// 1280 by 800 area. For near from 100 to 400 across and 0 to 200 down, the point tested is (250,
// 100). The scale returned is 1.0 in every case.
std::pair<layout::Rect, double> GtkSurface::work_area(bool follow_pointer, const layout::Rect& near) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return {{0, 0, 1280, 800}, 1.0};
  GdkMonitor* m = nullptr;
  if (!follow_pointer) m = monitor_at(d, (near.left + near.right) / 2, (near.top + near.bottom) / 2);
  if (!m) {
    if (auto c = cursor()) m = monitor_at(d, c->first, c->second);
  }
  if (!m) m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return {{0, 0, 1280, 800}, 1.0};
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  return {rect_of(area), 1.0};
}

std::uint64_t GtkSurface::body_lines(const std::string& text, std::int32_t width) {
  return paint::body_lines(text, width);
}
std::optional<std::int32_t> GtkSurface::label_width(const std::string& text) { return paint::label_width(text); }

bool GtkSurface::create(std::uint64_t serial, const config::Config& config, std::int32_t w, std::int32_t h) {
  auto card = std::make_unique<Card>();
  card->serial = serial;
  card->surface = this;
  card->width = w, card->height = h;
  card->window = floating_window(config.app_name.c_str());
  gtk_widget_set_size_request(card->window, w, h);
  gtk_window_resize(GTK_WINDOW(card->window), w, h);
  gtk_widget_add_events(card->window, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                          GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                          GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  // The handlers keep this raw pointer. It stays valid when the unique_ptr moves into the map,
  // since the Card itself does not move.
  Card* raw = card.get();
  g_signal_connect(card->window, "draw", G_CALLBACK(on_draw), raw);
  g_signal_connect(card->window, "motion-notify-event", G_CALLBACK(on_motion), raw);
  g_signal_connect(card->window, "enter-notify-event", G_CALLBACK(on_crossing), raw);
  g_signal_connect(card->window, "leave-notify-event", G_CALLBACK(on_crossing), raw);
  g_signal_connect(card->window, "button-press-event", G_CALLBACK(on_button), raw);
  g_signal_connect(card->window, "button-release-event", G_CALLBACK(on_button), raw);
  g_signal_connect(card->window, "scroll-event", G_CALLBACK(on_scroll), raw);
  gtk_widget_set_opacity(card->window, 0);
  // Records where the pointer rests now, so that a card appearing under it does not take the enter
  // event for a movement.
  card->pointer = cursor();
  // A reused serial replaces the old card. Its window goes first, because the assignment below
  // frees the Card that window's handlers point to.
  if (auto old = cards_.find(serial); old != cards_.end()) gtk_widget_destroy(old->second->window);
  cards_[serial] = std::move(card);
  return true;
}

void GtkSurface::draw(const engine::Look& look) {
  auto it = cards_.find(look.serial);
  if (it == cards_.end()) return;
  it->second->look = look;
  shape(*it->second);
  gtk_widget_queue_draw(it->second->window);
  if (!look.hovered) return;
  GdkWindow* gw = gtk_widget_get_window(it->second->window);
  if (!gw) return;
  const auto part = look.hover.part;
  const bool hand = !look.blank && (part == layout::Part::Close || part == layout::Part::Button ||
                                    (part == layout::Part::Body && look.clickable));
  GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), hand ? "pointer" : "default");
  gdk_window_set_cursor(gw, c);
  if (c) g_object_unref(c);
}

void GtkSurface::place(std::uint64_t serial, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  auto it = cards_.find(serial);
  if (it == cards_.end()) return;
  Card& c = *it->second;
  place_at(c.window, x, y);
  // A card that only slides keeps its size and is moved without a resize or a repaint.
  if (c.width != w || c.height != h) {
    c.width = w, c.height = h;
    gtk_widget_set_size_request(c.window, w, h);
    gtk_window_resize(GTK_WINDOW(c.window), w, h);
    gtk_widget_queue_draw(c.window);
  }
}

// Raises the windows in the order given, so the last serial ends on top: {4, 7} puts 7 above 4.
// Hidden cards are skipped, and the overlay is raised last to stay above them.
void GtkSurface::restack(std::span<const std::uint64_t> serials) {
  for (auto s : serials) {
    auto it = cards_.find(s);
    if (it == cards_.end() || !gtk_widget_get_visible(it->second->window)) continue;
    if (GdkWindow* gw = gtk_widget_get_window(it->second->window)) gdk_window_raise(gw);
  }
  if (overlay_ && overlay_->window)
    if (GdkWindow* gw = gtk_widget_get_window(overlay_->window)) gdk_window_raise(gw);
}

void GtkSurface::alpha(std::uint64_t serial, std::uint8_t a) {
  if (auto it = cards_.find(serial); it != cards_.end()) gtk_widget_set_opacity(it->second->window, a / 255.0);
}

void GtkSurface::show(std::uint64_t serial) {
  auto it = cards_.find(serial);
  if (it == cards_.end()) return;
  gtk_widget_show(it->second->window);
  if (GdkWindow* gw = gtk_widget_get_window(it->second->window)) gdk_window_raise(gw);
}

void GtkSurface::destroy(std::uint64_t serial) {
  auto it = cards_.find(serial);
  if (it == cards_.end()) return;
  // The window may be in the middle of one of its own events: hide it now and
  // free it once the loop is idle.
  Card* card = it->second.release();
  // From here the serial finds nothing, while the Card lives on until the idle callback because
  // the window's handlers still hold its address.
  cards_.erase(it);
  gtk_widget_hide(card->window);
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Card*>(data);
        gtk_widget_destroy(c->window);
        delete c;
        return G_SOURCE_REMOVE;
      },
      card);
}

std::optional<std::pair<std::int32_t, std::int32_t>> GtkSurface::cursor() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x, y;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return std::pair{x, y};
}

bool GtkSurface::reduce_motion() {
  gboolean animations = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

bool GtkSurface::os_dark() {
  return color_scheme::prefers_dark();
}

// --- confetti overlay --------------------------------------------------------

void GtkSurface::confetti(const layout::Rect& origin) {
  if (reduce_motion()) return;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return;
  GdkMonitor* m = monitor_at(d, (origin.left + origin.right) / 2, (origin.top + origin.bottom) / 2);
  if (!m) m = gdk_display_get_primary_monitor(d);
  if (!m) return;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  const layout::Rect area = rect_of(g);
  const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  auto burst = confetti::Burst::make(origin, area, ns > 0 ? static_cast<std::uint64_t>(ns) : 1, 1.0);
  // The overlay covers exactly one monitor. A burst on the same one joins the running window and
  // timer; a burst elsewhere closes it, along with any bursts still in flight.
  if (overlay_ && !(overlay_->area == area)) close_overlay();
  if (!overlay_) {
    Overlay o;
    o.area = area;
    o.window = floating_window("confetti");
    place_at(o.window, area.left, area.top);
    gtk_widget_set_size_request(o.window, area.width(), area.height());
    g_signal_connect(o.window, "draw", G_CALLBACK(on_confetti_draw), this);
    o.timer = g_timeout_add(16, on_confetti_tick, this);
    overlay_ = std::move(o);
  }
  overlay_->bursts.emplace_back(std::move(burst), now());
  gtk_widget_show(overlay_->window);
  if (GdkWindow* gw = gtk_widget_get_window(overlay_->window)) gdk_window_raise(gw);
  // Runs one step at once rather than 16 ms later, so the overlay lets clicks through and
  // shaped_at is set before the first paint.
  on_confetti_tick(this);
}

void GtkSurface::close_overlay() {
  if (!overlay_) return;
  if (overlay_->timer) g_source_remove(overlay_->timer);
  gtk_widget_destroy(overlay_->window);
  overlay_.reset();
}

gboolean GtkSurface::on_confetti_tick(gpointer self) {
  auto* s = static_cast<GtkSurface*>(self);
  if (!s->overlay_) return G_SOURCE_REMOVE;
  const auto t = now();
  auto& bursts = s->overlay_->bursts;
  std::erase_if(bursts, [&](const auto& b) { return std::chrono::duration<double>(t - b.second).count() >= confetti::kLife; });
  if (bursts.empty()) {
    // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first and close_overlay
    // does not remove it as well.
    s->overlay_->timer = 0;
    s->close_overlay();
    return G_SOURCE_REMOVE;
  }
  // The overlay takes no clicks, and without a compositor it is shaped to its
  // pieces so the cards below stay visible.
  s->overlay_->shaped_at = t;
  const layout::Rect a = s->overlay_->area;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, a.width(), a.height());
  cairo_t* cr = cairo_create(mask);
  for (const auto& [b, start] : bursts)
    for (const auto& p : b.at(std::max(0.0, std::chrono::duration<double>(t - start).count()))) {
      // The region keeps only what is more than half opaque, so a fading piece is drawn solid here
      // or it would be cut away before it has faded out.
      auto solid = p;
      solid.alpha = 1;
      paint::piece(cr, solid);
    }
  cairo_destroy(cr);
  cairo_region_t* shape = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  GtkWidget* w = s->overlay_->window;
  if (!gdk_screen_is_composited(gtk_widget_get_screen(w))) gtk_widget_shape_combine_region(w, shape);
  cairo_region_destroy(shape);
  cairo_region_t* none = cairo_region_create();
  // An empty region lets every click pass to the windows below; a null region would make the whole
  // overlay clickable again.
  gtk_widget_input_shape_combine_region(w, none);
  cairo_region_destroy(none);
  gtk_widget_queue_draw(w);
  return G_SOURCE_CONTINUE;
}

gboolean GtkSurface::on_confetti_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* s = static_cast<GtkSurface*>(self);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (!s->overlay_) return TRUE;
  // Uses the instant of the last tick, not the current time: pieces drawn later along their path
  // would stick out of the mask and be clipped.
  const auto t = s->overlay_->shaped_at;
  for (const auto& [b, start] : s->overlay_->bursts) {
    const double age = std::max(0.0, std::chrono::duration<double>(t - start).count());
    if (age >= confetti::kLife) continue;
    for (const auto& p : b.at(age)) paint::piece(cr, p);
  }
  return TRUE;
}

// --- painting and pointer input ----------------------------------------------

// Without a compositor nothing blends a card's clear corners with what lies
// below: the screen shows them black. The window is cut to the card's outline
// there instead, as the confetti overlay is cut to its pieces.
void GtkSurface::shape(Card& c) {
  if (!c.look) return;
  const engine::Look& l = *c.look;
  if (gdk_screen_is_composited(gtk_widget_get_screen(c.window))) {
    if (c.shaped) gtk_widget_shape_combine_region(c.window, nullptr);
    c.shaped.reset();
    return;
  }
  const std::array<std::int32_t, 3> key{l.width, l.height, l.radius};
  // Cutting means painting a whole mask, so it is skipped while size and radius are unchanged, as
  // on a redraw for hover alone. An empty size leaves the earlier cut in place.
  if (c.shaped == key || l.width <= 0 || l.height <= 0) return;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, l.width, l.height);
  cairo_t* cr = cairo_create(mask);
  paint::outline(cr, l);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  gtk_widget_shape_combine_region(c.window, region);
  cairo_region_destroy(region);
  c.shaped = key;
}

gboolean GtkSurface::on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* c = static_cast<Card*>(data);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (c->look) paint::card(cr, *c->look);
  return TRUE;
}

// The kinds sent here are 0 for a move or enter, 1 for a leave, 2 and 3 for left press and
// release, and 4 for a right release or the end of a Ctrl-click.
void GtkSurface::mouse(Card& c, std::uint8_t kind, double x, double y) {
  const std::uint64_t serial = c.serial;  // the card may be destroyed by what follows
  // floor, not a bare cast: -0.5 becomes -1 and stays outside the card, where a cast would give 0,
  // its first column.
  if (engine_.mouse(*this, serial, kind, static_cast<std::int32_t>(std::floor(x)),
                    static_cast<std::int32_t>(std::floor(y)), now()))
    driver_.wake();
}

bool GtkSurface::moved(Card& c) {
  // Asked of the window system, not read off the event: a crossing reported
  // while the card slides places the pointer by where the window was.
  auto at = c.surface->cursor();
  // Not only a test: a new position is stored, so a second call for the same place answers false.
  // An unknown position counts as not moved.
  if (!at || c.pointer == at) return false;
  c.pointer = at;
  return true;
}

gboolean GtkSurface::on_motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* c = static_cast<Card*>(data);
  // During a Ctrl-press moves are withheld, and since moved is not even called, the stored
  // position stays that of before the press.
  if (!c->ctrl_press && moved(*c)) c->surface->mouse(*c, 0, e->x, e->y);
  return TRUE;
}

gboolean GtkSurface::on_crossing(GtkWidget*, GdkEventCrossing* e, gpointer data) {
  auto* c = static_cast<Card*>(data);
  if (e->type == GDK_LEAVE_NOTIFY) {
    // A leave is passed on without asking moved, so a card that slides out from under a resting
    // pointer is still reported to the engine as left.
    c->surface->mouse(*c, 1, e->x, e->y);
    return TRUE;
  }
  // A window gets an enter as it appears or slides in under a pointer that
  // stays where it is: only a pointer that came over the card moves it.
  if (moved(*c)) c->surface->mouse(*c, 0, e->x, e->y);
  return TRUE;
}

gboolean GtkSurface::on_button(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* c = static_cast<Card*>(data);
  // GDK sends these on top of the ordinary press events; below, anything but a plain press would
  // be taken for a release.
  if (e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS) return TRUE;
  const bool down = e->type == GDK_BUTTON_PRESS;
  if (e->button == 1) {
    if (down) {
      // Decided at the press and kept until the release, so letting go of Ctrl first still ends as
      // kind 4. The engine hears nothing of the press itself.
      c->ctrl_press = (e->state & GDK_CONTROL_MASK) != 0;
      if (!c->ctrl_press) c->surface->mouse(*c, 2, e->x, e->y);
    } else {
      const bool ctrl = std::exchange(c->ctrl_press, false);
      c->surface->mouse(*c, ctrl ? 4 : 3, e->x, e->y);
    }
  } else if (e->button == 3 && !down) {
    c->surface->mouse(*c, 4, e->x, e->y);
  }
  return TRUE;
}

gboolean GtkSurface::on_scroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
  auto* c = static_cast<Card*>(data);
  // Stays zero for a purely sideways scroll, which is then ignored. A wheel step down gives dy 1,
  // so -1 <= 0 passes true; a step up gives dy -1 and passes false.
  double dy = 0;
  if (e->direction == GDK_SCROLL_UP) dy = -1;
  else if (e->direction == GDK_SCROLL_DOWN) dy = 1;
  else if (e->direction == GDK_SCROLL_SMOOTH) dy = e->delta_y;
  // The engine's "down" is a wheel delta of zero or less in the system's sense,
  // where scrolling up is a positive delta.
  if (dy != 0) c->surface->engine_.wheel(*c->surface, -dy <= 0, now());
  return TRUE;
}

}  // namespace toast::surface
