#include "cut/own_window.h"

#include <gdk/gdkx.h>

namespace cut {

namespace {

constexpr const char* kOwnOnly = "cut-draws-on-its-own-window";

// GTK draws a widget in its parent's pass too, even one whose window the
// server holds; there it would paint the parent's pixels under the holes,
// which then show a stale copy of the view. It is drawn on its own window.
gboolean own_window_only(GtkWidget* widget, cairo_t* cr, gpointer) {
  GdkWindow* own = gtk_widget_get_window(widget);
  return own && gdk_window_has_native(own) && !gtk_cairo_should_draw_window(cr, own);
}

}  // namespace

void own_window(GtkWidget* widget) {
  if (!gtk_widget_get_has_window(widget) || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget)))
    return;
  if (!gtk_widget_get_realized(widget)) gtk_widget_realize(widget);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window) return;
  gdk_window_ensure_native(window);
  if (g_object_get_data(G_OBJECT(widget), kOwnOnly)) return;
  g_signal_connect(widget, "draw", G_CALLBACK(own_window_only), nullptr);
  g_object_set_data(G_OBJECT(widget), kOwnOnly, GINT_TO_POINTER(1));
}

}  // namespace cut
