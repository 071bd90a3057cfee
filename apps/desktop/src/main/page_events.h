#pragma once
// What the app does when a window's page commits or goes: the set-up step
// hands it to the windows (`windows::set_page_events`).
#include "windows/events.h"

namespace desktop_main {

// A dictation belongs to the page that started it: a commit of another
// origin in its window, or the window's end, ends it. A commit in the main
// window lets go of the kept views and ends the card terminal, and so does
// the person's close of the main window.
windows::PageEvents window_page_events();

}  // namespace desktop_main
