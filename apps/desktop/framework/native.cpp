/*
 * Finds a label's record through `Native::records` and reads the GTK window, web view or X window
 * number from it; an unknown label gives null, or 0 for the X window.
 */
#include "framework/native.h"

#include "framework/detail/records.h"

namespace framework::native {

GtkWindow* window(App& app, const std::string& label) {
  WindowRecord* w = Native::records(app).window(label);
  return w ? w->window.inner().ns_window()->gtk() : nullptr;
}

WebKitWebView* webview(App& app, const std::string& label) {
  WebviewRecord* w = Native::records(app).webview(label);
  return w ? w->view->webview() : nullptr;
}

unsigned long x_window(App& app, const std::string& label) {
  WindowRecord* w = Native::records(app).window(label);
  return w ? w->window.inner().ns_window()->x_window_id() : 0;
}

}  // namespace framework::native
