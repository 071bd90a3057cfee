#pragma once
// The chosen server's helper, as the modules below the shell ask for it:
// start its keeper, stop it, hand on one value it announced. Carried out by
// the shell (app_shell) and handed over once at set-up, like app::Moves;
// until then a call writes one line to the app log. Tier: the record.
#include <functional>

#include <nlohmann/json.hpp>

#include "app/app.h"

namespace app {

struct ChosenHelper {
  std::function<void(const Shared&)> start{};
  std::function<void(const Shared&)> stop{};
  std::function<void(const Shared&, const nlohmann::json&)> event{};
};

// Replaces what was handed over (any thread; callers take a copy).
void set_chosen_helper(ChosenHelper helper);

// Starts the keeper of the chosen server's helper unless one is there.
void start_keeper(const Shared& app);
// Stops it; returns once it has stopped.
void stop_keeper(const Shared& app);
// One JSON value the helper announced.
void helper_event(const Shared& app, const nlohmann::json& value);

}  // namespace app
