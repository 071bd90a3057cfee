/*
 * Ties the process's one keep-awake controller to the tray menu, the pages and the log. `install`
 * builds the controller and publishes it in an atomic pointer; tray ids and page commands then
 * fetch it through `get` and act on it directly. Changes come back through the controller's
 * callback, which logs a new failure, emits the event and refreshes the tray. The callback and the
 * ticking thread hold weak pointers, so neither prolongs the life of what it watches.
 */
#include "caffeine/caffeine.h"

#include <atomic>
#include <cctype>
#include <limits>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/thread.h"

namespace caffeine {

namespace {

// One per process, like the app it belongs to.
std::atomic<std::shared_ptr<vsl_caffeine::Caffeine>> controller;

constexpr auto kTrayPeriod = std::chrono::seconds(30);

// A whole number from 0 to 4294967295, an optional leading "+".
std::optional<std::uint32_t> minutes_of(std::string_view text) {
  // Checked while still wide: cut to 32 bits, 4294967296 would become 0, which turns keep-awake on
  // without end.
  auto n = vsl_caffeine::whole_number(text);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

void start_thread(std::string name, std::function<void()> body) {
  try {
    // Detached, so nothing waits for `body`: it must own or share whatever it uses.
    base::spawn_named(std::move(name), std::move(body)).detach();
  } catch (const std::system_error&) {
    // Without the thread the tray only misses this refresh.
  }
}

// Fails only when there is no controller. A change that goes wrong still answers a status, with
// the reason in its `error`.
base::Result<nlohmann::json> with_controller(
    const app::App& app,
    const std::function<vsl_caffeine::Status(vsl_caffeine::Caffeine&)>& act) {
  auto c = get(app);
  if (!c) return base::fail(kNotOn);
  return nlohmann::json(act(*c).to_json());
}

}  // namespace

void install(const app::Shared& app, std::function<void()> refresh_tray) {
  if (controller.load()) return;
  const std::string name = "Ombrel caffeine";
  std::shared_ptr<vsl_caffeine::Caffeine> c;
  if (auto path = vsl_caffeine::shared_switch_path()) {
    std::error_code ec;
    // Asked before the controller is made, as the missing file is what marks a first run. A lookup
    // that fails also counts as missing.
    const bool existed = std::filesystem::exists(*path, ec);
    c = vsl_caffeine::Caffeine::shared(name, *path);
    if (!existed) c->activate(std::nullopt);
  } else {
    c = vsl_caffeine::Caffeine::solo(name);
    c->activate(std::nullopt);
  }
  // The system's own words go to the log, once for each new failure; the
  // menu and pages say it in the app's.
  auto told = std::make_shared<std::pair<std::mutex, std::optional<std::string>>>();
  // Copies of this lambda share `told`, so start-up and later changes compare against the same
  // last error.
  auto tell = [told](const app::App& a, const vsl_caffeine::Status& status) {
    std::lock_guard lock(told->first);
    if (status.error && status.error != told->second) {
      std::string line = problem_line(status).value_or("");
      if (!line.empty()) line[0] = static_cast<char>(std::tolower(line[0]));
      a.log(fmt::format("caffeine: {}: {}", line, applog::outside(*status.error)));
    }
    // Set on success too: the same error is logged again after a good change, but not twice in a
    // row.
    told->second = status.error;
  };
  // The callback is not registered yet, so a start-up failure is reported here.
  tell(*app, c->status());
  // After the start-up activation, so that one sends no event.
  std::weak_ptr<app::App> weak_app = app;
  c->on_change([weak_app, refresh_tray, tell](const vsl_caffeine::Status& status) {
    if (auto a = weak_app.lock()) {
      tell(*a, status);
      a->emit(kEvent, status.to_json());
    }
    if (refresh_tray) start_thread("caffeine-menu", refresh_tray);
  });
  // Published after the callback is in place, so that no tray id or page command can make a change
  // that goes unannounced.
  controller.store(c);
  std::weak_ptr<vsl_caffeine::Caffeine> weak = c;
  start_thread("caffeine-tray", [weak, refresh_tray] {
    for (;;) {
      std::this_thread::sleep_for(kTrayPeriod);
      // Locked only after the sleep and released each round; once the controller is gone, the
      // thread ends at its next waking.
      auto c = weak.lock();
      if (!c) return;
      if (c->status().remaining_s && refresh_tray) refresh_tray();
    }
  });
}

std::shared_ptr<vsl_caffeine::Caffeine> get(const app::App&) { return controller.load(); }

std::string menu_title(const vsl_caffeine::Status& status) {
  if (!status.active) return not_available(status) ? "Caffeine: not available here" : "Caffeine: off";
  if (!status.remaining_s) return "Caffeine: on";
  // Minutes round up: 61 s gives 2, and 3541 s gives 60, shown as "1 h".
  const std::uint64_t s = *status.remaining_s, m = (s + 59) / 60;
  std::string left;
  // From a day on, minutes are dropped: 90000 s is 1500 min, so "1 d 1 h", while 1441 min is just
  // "1 d".
  if (s < 60)
    left = fmt::format("{} s", s);
  else if (m < 60)
    left = fmt::format("{} min", m);
  else if (m >= 24 * 60)
    left = m % (24 * 60) >= 60 ? fmt::format("{} d {} h", m / (24 * 60), m % (24 * 60) / 60)
                               : fmt::format("{} d", m / (24 * 60));
  else if (m % 60)
    left = fmt::format("{} h {} min", m / 60, m % 60);
  else
    left = fmt::format("{} h", m / 60);
  return fmt::format("Caffeine: on, {} left", left);
}

// Any error without the switch-file prefix counts as a failed hold.
bool not_available(const vsl_caffeine::Status& status) {
  return status.error && !status.error->starts_with(kSwitchError);
}

std::optional<std::string> problem_line(const vsl_caffeine::Status& status) {
  if (!status.error) return std::nullopt;
  if (not_available(status)) return std::string(kNotAvailable);
  return std::string(kNotShared);
}

// `chosen` parses these ids back, so the two must change together.
std::string choice_id(std::optional<std::uint32_t> minutes) {
  return minutes ? fmt::format("caffeine-on-{}", *minutes) : "caffeine-on";
}

bool chosen(const app::App& app, const std::string& id) {
  if (!id.starts_with("caffeine-")) return false;
  auto c = get(app);
  // Still taken, though nothing can be done before `install`.
  if (!c) return true;
  if (id == "caffeine-on") {
    c->activate(std::nullopt);
  } else if (id == "caffeine-off") {
    c->deactivate();
  } else if (id.starts_with("caffeine-on-")) {
    // 12 is the length of "caffeine-on-", leaving "15" of "caffeine-on-15"; text that is no valid
    // number changes nothing.
    if (auto minutes = minutes_of(std::string_view(id).substr(12))) c->activate(*minutes);
  }
  return true;
}

base::Result<nlohmann::json> caffeine_on(const desktop_main::Caller&, app::App& app,
                                         std::optional<std::uint32_t> minutes) {
  return with_controller(app, [&](vsl_caffeine::Caffeine& c) { return c.activate(minutes); });
}

base::Result<nlohmann::json> caffeine_off(const desktop_main::Caller&, app::App& app) {
  return with_controller(app, [](vsl_caffeine::Caffeine& c) { return c.deactivate(); });
}

base::Result<nlohmann::json> caffeine_status(const desktop_main::Caller&, app::App& app) {
  return with_controller(app, [](vsl_caffeine::Caffeine& c) { return c.status(); });
}

}  // namespace caffeine
