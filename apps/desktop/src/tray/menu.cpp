// The tray's menu, built whole from one reading of the state.
#include <fmt/format.h>

#include "app/follow_app.h"
#include "caffeine/caffeine.h"
#include "framework/app.h"
#include "framework/plugins/desktop.h"
#include "tray/tray.h"
#include "update/window.h"

namespace tray {

using framework::menu::Item;

std::uint32_t others_working(const app::App& app) {
  // The list's lock first, each keeper's state lock inside it.
  return app.others.with([](const std::vector<app::Other>& others) {
    // Stays 0 when no other server is held. The chosen server's helper is not in this list; `read`
    // adds the two together.
    std::uint32_t sum = 0;
    for (const auto& other : others) sum += other.keeper.state().working;
    return sum;
  });
}

std::optional<bool> autostart_enabled(const app::App& app) {
  const auto& handle = app.handle();
  // An app built without a framework handle, or without the plugin, gives none, the same answer as
  // a failed query.
  auto* autostart = handle ? handle->plugin<framework::plugins::Autostart>() : nullptr;
  if (!autostart) return std::nullopt;
  try {
    return autostart->is_enabled();
  } catch (const std::exception&) {
    return std::nullopt;  // the entry could not be looked at
  }
}

Inputs read(const app::App& app) {
  Inputs in;
  in.count = app.count.load();
  in.helper = app.helper_state();
  // Changes only the copy in `in`: with 2 agents at the chosen server and 3 at the others the
  // state line counts 5, while `app.helper_state()` still says 2.
  in.helper.working += others_working(app);
  in.keep_service = app.prefs().load().keep_service;
  in.server_chosen = app.origin().has_value();
  // Without a controller the field stays empty, and `menu` then leaves out the whole submenu.
  if (auto c = caffeine::get(app)) in.caffeine = c->status();
  // An unknown answer is shown as unchecked, so the box alone does not tell "off" from "could not
  // be looked at".
  in.autostart = autostart_enabled(app).value_or(false);
  in.update_words = update::menu_words();
  in.view = app::follow_view(app);
  return in;
}

// The ids given here are what the icon's menu callback passes to `clicked`, so a renamed id must
// be changed there too. Rows that are only text are made disabled.
framework::menu::Menu menu(const Inputs& in) {
  framework::menu::Menu m;
  auto [need, state] = lines(in.count, in.helper, in.keep_service);
  // Absent at a count of 0, which makes the state line the first row.
  if (need) m.push_back(Item::item("need", *need));
  m.push_back(Item::item("state", state, "", false));
  m.push_back(Item::separator());
  m.push_back(Item::item("open", fmt::format("Open {}", kProduct)));
  // Disabled until a server is chosen, as is the "ombrels" row below.
  m.push_back(Item::item("stop", "Stop this computer…", "", in.server_chosen));
  if (in.keep_service) m.push_back(Item::item("run-here", "Run agents in the app"));
  if (in.caffeine) {
    std::vector<Item> sub;
    for (const auto& choice : caffeine::kChoices)
      sub.push_back(Item::item(caffeine::choice_id(choice.minutes), choice.title));
    sub.push_back(Item::separator());
    sub.push_back(Item::item("caffeine-off", "Off", "", in.caffeine->active));
    // The problem row does not depend on keep-awake being off: it can stand under an enabled "Off"
    // when only the switch file failed.
    if (auto line = caffeine::problem_line(*in.caffeine))
      sub.push_back(Item::item("caffeine-error", *line, "", false));
    m.push_back(Item::submenu(caffeine::menu_title(*in.caffeine), std::move(sub)));
  }
  m.push_back(Item::separator());
  m.push_back(Item::check("autostart", "Start at log-in", in.autostart));
  m.push_back(Item::item("update", in.update_words));
  m.push_back(Item::item("server", "Change server…"));
  m.push_back(Item::item("ombrels", "Ombrels…", "", in.server_chosen));
  m.push_back(Item::separator());
  auto builds = build_lines(in.view);
  // The ids follow the position, build0 for the app's line and build1 onwards for what
  // `build_lines` added, so one id can carry different text from one build to the next.
  for (std::size_t i = 0; i < builds.size(); ++i)
    m.push_back(Item::item(fmt::format("build{}", i), builds[i], "", false));
  m.push_back(Item::item("quit", fmt::format("Quit {}", kProduct)));
  return m;
}

}  // namespace tray
