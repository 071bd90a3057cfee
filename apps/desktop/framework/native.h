#pragma once
// The one door to the native objects behind a label, for the few native
// settings the app makes itself and for tests that drive real windows.
// Main thread only; null when no such window or web view exists.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "framework/app.h"

namespace framework::native {

GtkWindow* window(App& app, const std::string& label);
WebKitWebView* webview(App& app, const std::string& label);
// The X window of a realised window (0 before), for tools such as xdotool.
unsigned long x_window(App& app, const std::string& label);

}  // namespace framework::native
