#include "app/app.h"

#include <algorithm>
#include <map>
#include <thread>

#include "app/follow_app.h"
#include "app/own_page.h"
#include "applog/applog.h"
#include "framework/app.h"
#include "identity/homes.h"

namespace app {

App::App(Facts facts, std::vector<nlohmann::json> waiting)
    : facts_(std::move(facts)),
      // The store lives in this record and is never copied out of it.
      prefs_(facts_.data_dir / "prefs.json",
             [this](const std::filesystem::path& kept_as) {
               problem("The app's settings could not be read", "prefs",
                       "They are kept as " + kept_as.string() + "; the app starts again from its defaults.");
             },
             prefs::Store::Saves{
                 .failed =
                     [this](const std::string& why) {
                       problem("The app's settings could not be saved", "prefs",
                               why + ". The app keeps them while it runs and saves them at the "
                                     "next change it can; until then the next start does not "
                                     "have them.");
                     },
                 .again = [this] { log("prefs: the settings are saved again"); },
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
  if (held_beside && chosen) return identity::home_for(facts_.home, *chosen);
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
  auto payload = to_json_text(screen);
  screen_.set(std::move(screen));
  // The screen carries the account's e-mail, the person's servers and their
  // organisations: only web views showing the app's own pages hear it, never
  // a server's page, even in the main window. The address is read on the
  // loop's thread, in the same turn as the delivery.
  if (!facts_.handle) return;
  std::weak_ptr<framework::App> weak = facts_.handle;
  facts_.handle->run_on_main([weak, payload = std::move(payload)] {
    auto handle = weak.lock();
    if (!handle) return;
    // A label reaches the web view of that name and every web view of the
    // window of that name: it is used when all it reaches are the app's own,
    // and once.
    std::map<std::string, std::pair<std::string, bool>> views;  // label: window, own
    for (const auto& label : handle->webview_labels()) {
      auto view = handle->webview(label);
      if (!view) continue;
      auto url = view->url();
      auto window = view->window_label();
      views[label] = {window ? *window : "", url && app::own_page(*url)};
    }
    const auto all_own = [&](const std::string& target) {
      return std::all_of(views.begin(), views.end(), [&](const auto& v) {
        return !(v.first == target || v.second.first == target) || v.second.second;
      });
    };
    for (const auto& [label, view] : views) {
      const auto& [window, own] = view;
      if (!own) continue;
      if (window != label && views.contains(window) && all_own(window)) continue;  // below
      if (all_own(label)) handle->emit_text_to(label, "ombrel:screen", payload);
    }
  });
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

void App::status_changed() const {
  // A copy, so the listener runs without the lock and may itself say so again.
  if (auto listener = status_listener_.get()) listener();
}

void App::on_status_changed(std::function<void()> listener) {
  status_listener_.set(std::move(listener));
}

}  // namespace app
