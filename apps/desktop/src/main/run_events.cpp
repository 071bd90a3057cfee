/*
 * Routes loop events and the end of a page's process to the app state, which is null until set-up
 * has stored it, so each path checks for that.
 */
#include "main/run_events.h"

#include "app_shell/quit.h"
#include "framework/app.h"
#include "main/invoke_handler.h"
#include "watch/watch.h"
#include "windows/main_window.h"

namespace desktop_main {

void on_run_event(const Managed& managed, const framework::RunEvent& event) {
  auto app = managed.app();
  if (auto* request = std::get_if<framework::run_event::ExitRequested>(&event)) {
    // Without a code the exit is held back unless the app is quitting, even before the state
    // exists.
    if (!request->code) {
      if (!app || !app->quitting) request->prevent_exit();
      return;
    }
    if (app) app_shell::ended_by_system(app);
  } else if (std::holds_alternative<framework::run_event::Exit>(event)) {
    // After an exit request with a code this is a second call, which `ended_by_system` must bear.
    if (app) app_shell::ended_by_system(app);
  } else if (std::holds_alternative<framework::run_event::Reopen>(event)) {
    if (app) windows::show_main(app);
  }
}

void on_page_process_ended(const Managed& managed, framework::App& handle,
                           const std::string& label) {
  if (auto app = managed.app()) {
    watch::process_terminated(app, label);
    return;
  }
  if (auto view = handle.webview(label)) (void)view->reload();
}

}  // namespace desktop_main
