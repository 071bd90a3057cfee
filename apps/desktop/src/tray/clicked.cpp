// What the person chooses in the tray menu.
#include <fmt/format.h>

#include "app/moves.h"
#include "app_shell/quit.h"
#include "app_shell/reach.h"
#include "app_shell/update_host.h"
#include "caffeine/caffeine.h"
#include "framework/app.h"
#include "framework/plugins/desktop.h"
#include "framework/plugins/dialog.h"
#include "tray/tray.h"
#include "windows/main_window.h"

namespace tray {

// None means there is nothing to ask and the app may quit at once. The wording follows the count:
// 1 gives "The 1 working now will finish its turn.", 3 gives "The 3 working now will finish their
// turn."
std::optional<std::pair<std::string, std::string>> quit_question(std::uint32_t working) {
  if (working == 0) return std::nullopt;
  std::string last = working == 1
                         ? "The 1 working now will finish its turn."
                         : fmt::format("The {} working now will finish their turn.", working);
  return std::pair{fmt::format("Quit {}?", kProduct),
                   fmt::format("No new agents will start on {} until you open it again. {}",
                               kComputer, last)};
}

namespace {

// Does nothing before the app has a handle or where the plug-in is absent. The outcome of the
// switch is dropped, and the refresh follows whether it worked or not.
void toggle_autostart(const app::Shared& app) {
  const auto& handle = app->handle();
  auto* autostart = handle ? handle->plugin<framework::plugins::Autostart>() : nullptr;
  if (!autostart) return;
  // A query that fails counts as off, so the choice switches it on.
  if (autostart_enabled(*app).value_or(false))
    (void)autostart->disable();
  else
    (void)autostart->enable();
  refresh(app);
}

// Adds the helper's working agents to those counted elsewhere, so either alone is enough to bring
// up the question.
void ask_to_quit(const app::Shared& app) {
  auto question = quit_question(app->helper_state().working + others_working(*app));
  if (!question) return app_shell::quit(app);
  const auto& handle = app->handle();
  auto* dialog = handle ? handle->plugin<framework::plugins::Dialog>() : nullptr;
  if (!dialog) return;
  // The click returns now; the answer comes on the plug-in's own thread.
  dialog->ask({.title = question->first,
               .message = question->second,
               .ok_label = "Quit",
               .cancel_label = "Cancel"},
              [app](bool yes) {
                // The callback keeps its own copy of app, since the caller's reference may be gone
                // when the answer comes.
                if (yes) app_shell::quit(app);
              });
}

}  // namespace

void clicked(const app::Shared& app, const std::string& id) {
  // Caffeine sees each id first, and one it claims goes no further. An id that matches no branch
  // below is ignored.
  if (caffeine::chosen(*app, id)) return;
  if (id == "need") {
    app::open_path(app, "/");
  } else if (id == "open") {
    windows::show_main(app);
  } else if (id == "stop") {
    windows::show_main(app);
    app->emit_to(windows::kMain, "ombrel:stop", nlohmann::json::object());
  } else if (id == "quit") {
    ask_to_quit(app);
  } else if (id == "update") {
    app_shell::update_menu_pressed(app);
  } else if (id == "server") {
    // The state is set before the screens are shown, so a page that reads it on opening finds the
    // present origin as the address and changing already true.
    app->set_screen(app::screen::Where{
        .address = app->origin(), .error = std::nullopt, .changing = true, .adding = false,
        .hosted = true});
    windows::show_screens(app);
    windows::show_main(app);
  } else if (id == "ombrels") {
    windows::show_ombrels(app);
  } else if (id == "run-here") {
    app_shell::run_here(app);
  } else if (id == "autostart") {
    toggle_autostart(app);
  }
}

}  // namespace tray
