#pragma once
// The desktop's colour scheme, followed while the app runs: the settings
// portal's "org.freedesktop.appearance" "color-scheme" (1 dark, 2 light) where
// a portal answers on the session bus, else GTK's own dark preference and
// theme name ("…-dark"). Each change is handed on once, on the main thread.
#include <functional>

namespace color_scheme {

// Whether the desktop prefers dark now; the first call starts following.
bool prefers_dark();
// `changed` hears every change from now on until `forget` with the number
// it was given (main thread).
unsigned listen(std::function<void(bool dark)> changed);
void forget(unsigned listener);

}  // namespace color_scheme
