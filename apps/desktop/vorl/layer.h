#pragma once
// The layer child web views sit in: a container that places each view at its
// frame, and asks its window for no minimum size of its own. So views placed
// in a window never hold the window at their size: the window shrinks to its
// own minimum inner size and the app lays its views out again.
#include <gtk/gtk.h>

namespace vorl {

// A new layer (a GtkFixed whose minimum width and height are 0).
GtkWidget* new_layer();

}  // namespace vorl
