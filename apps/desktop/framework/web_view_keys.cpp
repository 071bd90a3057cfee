// A window's keys while one of its web views has the focus: the keyboard stays
// with that view, and the page reads each key as browsers give it.
#include <webkit2/webkit2.h>

#include "framework/detail/records.h"

namespace framework {

namespace {

bool web_view_focused(GtkWindow* window) {
  GtkWidget* focus = gtk_window_get_focus(window);
  return focus && WEBKIT_IS_WEB_VIEW(focus);
}

// WebKitGTK reads every key press through the key bindings of a hidden text
// view of its own, and a text view's Control+Tab and Control+Shift+Tab move
// the window's focus to the next widget: the page gets the key too, and then
// the keys that follow go to a widget that does nothing with them. Inside a
// web view the focus is the page's, which moves it itself.
void stay_in_web_view(GtkWindow* window, GtkDirectionType, gpointer) {
  if (web_view_focused(window)) g_signal_stop_emission_by_name(window, "move-focus");
}

// Shift+Tab comes from X as ISO_Left_Tab, which WebKitGTK gives the page as
// the key "Unidentified"; a terminal then writes nothing for it, and the
// web view moves the page's focus off the terminal. As Tab with Shift the
// page reads it as browsers give it.
gboolean left_tab_as_tab(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval == GDK_KEY_ISO_Left_Tab) event->keyval = GDK_KEY_Tab;
  return FALSE;
}

}  // namespace

void keep_keys_in_web_views(GtkWindow* window) {
  g_signal_connect(window, "move-focus", G_CALLBACK(stay_in_web_view), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(left_tab_as_tab), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(left_tab_as_tab), nullptr);
}

}  // namespace framework
