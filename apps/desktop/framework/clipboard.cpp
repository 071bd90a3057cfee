#include "framework/clipboard.h"

#include <gtk/gtk.h>

namespace framework::clipboard {

base::Status write_text(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return base::fail("There is no display, so there is no clipboard.");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return base::fail("The clipboard could not be opened.");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

}  // namespace framework::clipboard
