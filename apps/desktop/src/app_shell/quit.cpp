#include "app_shell/quit.h"

#include <cstdlib>
#include <future>
#include <thread>

#include "app_shell/update_host.h"
#include "card_term/view.h"
#include "framework/app.h"
#include "framework/tray.h"
#include "kept/drawer.h"
#include "windows/frames.h"
#include "windows/main_window.h"

namespace app_shell {

using app::Shared;

namespace {

constexpr const char* kTooLong =
    "quit: the helpers took too long to stop; the app ends without them";

// Both ways out, once the windows are away: the card terminals close, the
// kept ones are let go (they run on) and the frames are kept.
void close_and_let_go(const Shared& app) {
  card_term::close(app, kQuitReason);
  kept::let_go(*app, kQuitReason);
  windows::save_frames(app);
}

// Stops the helpers and dictation on a thread and waits for it at most the
// limit; false when it did not end in time. A thread still running is left
// behind: the process ends without it.
bool helpers_stop_within_limit(const Shared& app) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([app, done] {
    app_shell::stop_helpers(app);
    done->set_value();
  }).detach();
  return finished.wait_for(kHelperStopLimit) == std::future_status::ready;
}

}  // namespace

std::vector<framework::Window> take_windows_away(const Shared& app) {
  std::vector<framework::Window> leaving;
  if (const auto& handle = app->handle()) {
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
    // After the pause: a window that was in full screen has its own frame
    // again by now, and that is the frame kept.
    close_and_let_go(app);
    // The self-test's waits run watches the windows go while the helpers
    // still run, so their stop waits a little there.
    if (app->self_test() && std::getenv("OMBREL_SELF_TEST_WAITS"))
      std::this_thread::sleep_for(kSelfTestPause);
    // No bound of its own: each helper's stop is bounded by its keeper.
    app_shell::stop_everything(app);
    app->log("quit: the helpers have stopped");
    if (const auto& handle = app->handle()) handle->exit(0);
  }).detach();
}

void ended_by_system(const Shared& app) {
  if (app->quitting.exchange(true)) return;
  // Windows leaving full screen are not waited for: the app ends now.
  (void)take_windows_away(app);
  close_and_let_go(app);
  // An update the person left for the quit is put in place whole, however
  // long it takes; only the helpers' stop is bounded.
  app_shell::install_at_quit(app);
  if (!helpers_stop_within_limit(app)) app->log(kTooLong);
}

}  // namespace app_shell
