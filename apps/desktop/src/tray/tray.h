#pragma once
// The tray: one icon (id "main") for as long as the app runs, also with
// every window closed. Its menu is the app's status board and remote
// control; it is never edited item by item: every change of state ends in
// `refresh`, which builds a whole new menu from the state at that moment and
// sets the tooltip and the title beside the icon. The modules below tell the
// record (`App::status_changed`), which the tray listens to from `install`
// on. `clicked` carries out what the person chooses.
//
// Tier: view — uses only the shell and the modules below it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "caffeine/controller.h"
#include "follow/status.h"
#include "framework/menu.h"
#include "helper/state.h"

namespace tray {

inline constexpr const char* kId = "main";
inline constexpr const char* kProduct = "Ombrel";
inline constexpr const char* kComputer = "this computer";  // as the follow texts say on Linux

// Everything one build reads, at one moment.
struct Inputs {
  std::uint32_t count = 0;         // the need count
  helper::HelperState helper = {};  // the chosen server's, `working` with the others' added
  bool keep_service = false;       // the background service runs the helper
  bool server_chosen = false;
  std::optional<vsl_caffeine::Status> caffeine = {};  // none without the controller
  bool autostart = false;          // start at log-in is enabled
  std::string update_words = {};
  follow::View view = {};
};

// Reads the inputs from the app state record and its services.
Inputs read(const app::App& app);

// (need line or none, state line).
std::pair<std::optional<std::string>, std::string> lines(std::uint32_t count,
                                                        const helper::HelperState& state,
                                                        bool keep_service);
// "Ombrel <build>", the helper's build, and at most one more line.
std::vector<std::string> build_lines(const follow::View& view);
// The whole menu for `inputs`.
framework::menu::Menu menu(const Inputs& inputs);
// The tooltip, and the title beside the icon (none clears it).
std::pair<std::string, std::optional<std::string>> face(std::uint32_t count,
                                                         const helper::HelperState& chosen,
                                                         bool keep_service);
// Whether start at log-in is enabled; none when the query fails.
std::optional<bool> autostart_enabled(const app::App& app);
// The sum of the `working` counts of the other servers' helpers held here.
std::uint32_t others_working(const app::App& app);

// Once, by the set-up step, on the loop's thread: makes the icon and listens
// to the record's `status_changed`.
void install(const app::Shared& app);
// Rebuilds the menu, tooltip and title; any thread, any time; never fails.
void refresh(const app::Shared& app);
// One chosen item, on the loop's thread.
void clicked(const app::Shared& app, const std::string& id);

// The quit question for `working` agents: (title, message), or none for 0.
std::optional<std::pair<std::string, std::string>> quit_question(std::uint32_t working);

}  // namespace tray
