#pragma once
// A shaped web view's window of the window system's own. A window that
// shares its toplevel's (a client-side one) keeps its shape for what it is
// hit by, but GTK draws it whole over what lies below; the X server draws a
// window of its own only where its shape keeps it, and the page below shows
// in the holes.
#include <gtk/gtk.h>

namespace cut {

// Main thread. On X: realizes the widget when it is not yet, gives its window
// one of the server's own, and from then on lets the widget draw only on that
// window. Elsewhere, or for a widget without a window of its own, nothing
// changes.
void own_window(GtkWidget* widget);

}  // namespace cut
