#include "app_shell/quit.h"

#include <cstdlib>
#include <future>
#include <thread>

#include "app_shell/update_host.h"
#include "framework/app.h"
#include "framework/tray.h"
#include "kept/drawer.h"
#include "windows/frames.h"
#include "windows/main_window.h"

namespace app_shell {

using app::App;
using app::Shared;
namespace screen = app::screen;

namespace {

// Runs the update's `stop_everything` (an update left for the quit, then
// every helper and the front door) on a thread and waits for it at most the limit;
// false when it did not end in time. A thread still running is left behind:
// the process ends without it.
bool stop_within_limit(const Shared& app) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([app, done] {
    app_shell::stop_everything(app);
    done->set_value();
  }).detach();
  return finished.wait_for(kHelperStopLimit) == std::future_status::ready;
}

constexpr const char* kTooLong =
    "quit: the helpers took too long to stop; the app ends without them";

}  // namespace

std::vector<framework::Window> take_windows_away(const Shared& app) {
  std::vector<framework::Window> leaving;
  if (const auto& handle = app->handle()) {
    windows::save_frames(app);
    for (const auto& label : handle->window_labels()) {
      auto window = handle->window(label);
      if (!window) continue;
      if (windows::leave_full_screen(*window) != 0)
        leaving.push_back(*window);
      else
        (void)window->hide();
    }
  }
  if (auto icon = framework::tray::Icon::find("main")) icon->set_visible(false);
  app->log("quit: the windows are away");
  return leaving;
}

void quit(const Shared& app) {
  if (app->quitting.exchange(true)) return;
  kept::let_go(*app, kQuitReason);
  auto leaving = take_windows_away(app);
  std::thread([app, leaving = std::move(leaving)] {
    if (!leaving.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      for (const auto& window : leaving) {
        {
          auto& table = windows::leaving();
          std::lock_guard lock(table.mutex);
          table.hide.erase(window.label());
        }
        (void)window.hide();
      }
    }
    // The self-test's waits run watches the windows go while the helpers
    // still run, so their stop waits a little there.
    if (app->self_test() && std::getenv("OMBREL_SELF_TEST_WAITS"))
      std::this_thread::sleep_for(kSelfTestPause);
    // The person's quit is bounded like the end from outside, so a helper
    // that hangs cannot keep the app alive after the person asked it to go.
    if (stop_within_limit(app))
      app->log("quit: the helpers have stopped");
    else
      app->log(kTooLong);
    if (const auto& handle = app->handle()) handle->exit(0);
  }).detach();
}

void ended_by_system(const Shared& app) {
  if (app->quitting.exchange(true)) return;
  kept::let_go(*app, kQuitReason);
  (void)take_windows_away(app);
  // Not bounded: an update being put in at quit is never cut off, and each
  // helper's stop is bounded on its own (a helper that does not go is killed).
  app_shell::stop_everything(app);
}

}  // namespace app_shell
