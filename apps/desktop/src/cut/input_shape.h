#pragma once
// The input shape the window system holds for a widget's own window, read
// back from it: the rectangles a click can hit, in the window's pixels.
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "cut/cut.h"

namespace cut {

// None off X, or for a widget without a window of its own.
std::optional<std::vector<Rect>> input_shape(GtkWidget* widget);

}  // namespace cut
