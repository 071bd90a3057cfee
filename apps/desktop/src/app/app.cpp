#include "app/app.h"

#include <thread>

#include "app/follow_app.h"
#include "applog/applog.h"
#include "framework/app.h"
#include "ombrels/home.h"

namespace app {

App::App(Facts facts, std::vector<nlohmann::json> waiting)
    : facts_(std::move(facts)),
      // The store lives in this record and is never copied out of it.
      prefs_(facts_.data_dir / "prefs.json",
             [this](const std::filesystem::path& kept_as) {
               problem("The app's settings could not be read", "prefs",
                       "They are kept as " + kept_as.string() + "; the app starts again from its defaults.");
             }),
      waiting_(facts_.log_file, std::move(waiting)) {}

void App::task(Job job) const {
  if (facts_.tasks)
    facts_.tasks->task(std::move(job));
  else
    std::thread(std::move(job)).detach();
}

void App::blocking(Job job) const {
  if (facts_.tasks)
    facts_.tasks->blocking(std::move(job));
  else
    std::thread(std::move(job)).detach();
}

base::Result<helper::Shipped> App::find_shipped() const {
  // Linux bundles carry no resource folder of their own.
  if (facts_.programs) return helper::Shipped::find_in(*facts_.programs, std::nullopt, version());
  return helper::Shipped::find(std::nullopt, version());
}

void App::log(std::string_view text) const {
  applog::write(facts_.log_file, text);
}

std::string App::first_key() const {
  auto chosen = origin();
  if (held_beside && chosen) return *chosen;
  return "first";
}

std::filesystem::path App::first_home() const {
  auto chosen = origin();
  if (held_beside && chosen) return ombrels::home_for(facts_.home, *chosen);
  return facts_.home;
}

std::optional<prefs::Computer> App::computer() const {
  return keeper.with([&](const std::optional<helper::Keeper>& k) -> std::optional<prefs::Computer> {
    if (k) {
      if (auto from_helper = k->state().computer) return from_helper;
    }
    return prefs::read_computer(first_home());
  });
}

helper::HelperState App::helper_state() const {
  return keeper.with([&](const std::optional<helper::Keeper>& k) {
    if (k) return k->state();
    return helper::HelperState::empty(prefs_.load().keep_service ? "service" : "stopped");
  });
}

nlohmann::ordered_json App::follow_view() const {
  return app::follow_view(*this).to_json();
}

void App::set_screen(Screen screen) {
  auto payload = nlohmann::json::parse(to_json(screen));
  screen_.set(std::move(screen));
  emit("ombrel:screen", payload);
}

void App::problem(std::string_view what, std::string_view where, std::string_view detail) {
  waiting_.add(what, where, detail, [this] { emit_to("main", "ombrel:problems", nullptr); });
}

void App::emit_to(const std::string& label, const std::string& event,
                  const nlohmann::json& payload) const {
  if (facts_.handle) facts_.handle->emit_to(label, event, payload);
}

void App::emit(const std::string& event, const nlohmann::json& payload) const {
  if (facts_.handle) facts_.handle->emit(event, payload);
}

}  // namespace app
