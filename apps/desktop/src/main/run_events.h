#pragma once
// The run-event handler: the last window's close keeps the app in the tray;
// an exit with a code, or the loop's end, runs the end from outside; a
// reopen shows the main window.
#include <string>

#include "framework/events.h"

namespace framework {
class App;
}

namespace desktop_main {

class Managed;

void on_run_event(const Managed& managed, const framework::RunEvent& event);
// The content process of web view `label` ended: the watchdog records it
// and reloads the page; before the app state exists, the page is reloaded.
void on_page_process_ended(const Managed& managed, framework::App& handle,
                           const std::string& label);

}  // namespace desktop_main
