/*
 * Asks the X server for the input shape of a widget's window and copies the rectangles into the
 * module's own Rect type, freeing Xlib's array afterwards.
 */
#include "cut/input_shape.h"

// Xlib's macros (Status, None, …) stay inside this file.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace cut {

std::optional<std::vector<Rect>> input_shape(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_has_window(widget) ? gtk_widget_get_window(widget) : nullptr;
  if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  int count = 0, ordering = 0;
  XRectangle* got = XShapeGetRectangles(display, GDK_WINDOW_XID(window), ShapeInput, &count, &ordering);
  std::vector<Rect> out;
  // A null array gives an empty list, which means nothing is hit; nullopt is kept for windows that
  // cannot be asked.
  for (int i = 0; got && i < count; ++i)
    out.push_back({static_cast<double>(got[i].x), static_cast<double>(got[i].y),
                   static_cast<double>(got[i].width), static_cast<double>(got[i].height)});
  if (got) XFree(got);
  return out;
}

}  // namespace cut
