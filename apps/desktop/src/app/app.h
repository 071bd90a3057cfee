#pragma once
// `app::App`: the one shared state record of the desktop app. The set-up step
// builds it once and shares it; page commands, run events, tasks and the
// app's threads all reach the same record through `std::shared_ptr<App>`.
//
// Each guarded field has its own mutex, held only for one copy, lookup or
// replacement. Where two locks are taken, `keeper` comes before the keeper's
// own state lock.
//
// The app module owns the record and what it holds (its screen, problems,
// marks, the watch table), and the ports the modules above fill in at set-up
// (app::Moves, app::ChosenHelper, app::FrontDoor).
// Tier: record — uses only foundation modules.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/front_door.h"
#include "app/other.h"
#include "app/problems.h"
#include "app/screen.h"
#include "app/tasks.h"
#include "app/watch_table.h"
#include "base/clock.h"
#include "base/result.h"
#include "follow/status.h"
#include "helper/keeper.h"
#include "prefs/store.h"
#include "server/server_file.h"

namespace framework {
class App;
}

namespace app {

// A value behind its own lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `f` on the value under the lock and returns what it returns.
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Every member has an initializer, so a designated list may leave any out.
struct Facts {
  std::shared_ptr<framework::App> handle{};  // none in tests that open no window
  std::filesystem::path home{};            // the Ombrel home, also the first server's home
  std::filesystem::path data_dir{};        // the folder of prefs.json
  std::filesystem::path log_file{};        // the app log
  std::string version{};                   // the app's version
  std::string build{};                     // the app's build stamp
  bool hidden = false;                     // started with --hidden
  bool self_test = false;                  // the self-test switch: only its test program sets it
  std::shared_ptr<Tasks> tasks{};          // none in tests: each job gets a thread of its own
  const base::Clock* clock = &base::SystemClock::instance();
  // The folder of the app's programs, the helper's among them; none for the
  // running program's own folder.
  std::optional<std::filesystem::path> programs{};
  // The program and arguments a restart starts again: the app's own.
  std::vector<std::string> restart_args{};
};

class App : public std::enable_shared_from_this<App> {
 public:
  App(Facts facts, std::vector<nlohmann::json> waiting);

  const std::shared_ptr<framework::App>& handle() const { return facts_.handle; }
  const std::filesystem::path& home() const { return facts_.home; }
  const std::filesystem::path& data_dir() const { return facts_.data_dir; }
  const std::filesystem::path& log_file() const { return facts_.log_file; }
  const std::string& version() const { return facts_.version; }
  const std::string& build() const { return facts_.build; }
  bool hidden() const { return facts_.hidden; }
  bool self_test() const { return facts_.self_test; }
  const prefs::Store& prefs() const { return prefs_; }
  const base::Clock& clock() const { return *facts_.clock; }
  const std::vector<std::string>& restart_args() const { return facts_.restart_args; }
  const std::optional<std::filesystem::path>& programs() const { return facts_.programs; }

  // Runs `job` on the task pool, or on the blocking pool when it waits.
  void task(Job job) const;
  void blocking(Job job) const;

  // The helper shipped with the app.
  base::Result<helper::Shipped> find_shipped() const;

  // Writes one line to the app log.
  void log(std::string_view text) const;

  std::optional<std::string> origin() const { return origin_.get(); }
  void set_origin(std::string origin) { origin_.set(std::move(origin)); }
  // The chosen server's origin when it is held beside the first server's
  // home, else "first".
  std::string first_key() const;
  // The home of the helper that serves the chosen server.
  std::filesystem::path first_home() const;
  std::optional<prefs::Computer> computer() const;
  helper::HelperState helper_state() const;

  // The follow view of the chosen server's helper, as pages read it.
  nlohmann::ordered_json follow_view() const;

  Screen screen() const { return screen_.get(); }
  // Replaces the screen and sends it as "ombrel:screen" to the web views
  // that show the app's own pages.
  void set_screen(Screen screen);

  // Records, logs and announces a problem ("ombrel:problems" to "main").
  void problem(std::string_view what, std::string_view where, std::string_view detail);
  std::vector<nlohmann::json> take_waiting() { return waiting_.take(); }

  // Sends an event to the pages of window `label`, or to every window.
  void emit_to(const std::string& label, const std::string& event,
               const nlohmann::json& payload) const;
  void emit(const std::string& event, const nlohmann::json& payload) const;

  // What the tray shows changed: whoever shows it reads it again. The tray
  // listens once it is installed; in tests and in the self-test nobody does.
  // Any thread; the listener runs on the caller's.
  void status_changed() const;
  // Set-up, once: the one listener `status_changed` calls.
  void on_status_changed(std::function<void()> listener);

  Guarded<std::optional<helper::Keeper>> keeper;
  Guarded<std::optional<helper::Keeper>> front;
  Guarded<std::optional<server::ServerFile>> server_file;  // the chosen server's, once read
  Guarded<std::vector<Other>> others;                      // held besides it, in the order added
  // The front door's operations for other servers; none: each gets an own helper.
  Guarded<std::shared_ptr<FrontDoor>> front_door;
  Guarded<std::set<std::string>> allowed;     // origins granted the server pages' commands
  Guarded<std::set<std::string>> bars_ready;  // windows whose page reported its bar ready
  Guarded<std::optional<std::string>> open_later;
  follow::Shared follow{base::SystemClock::instance()};
  // The origin serialisation of the page each window last started to load.
  Guarded<std::map<std::string, std::string>> committed;
  WatchTable watch;                     // the page watchdog's records
  std::atomic<std::uint32_t> count{0};  // the need count, from `set_count`, at most 9999
  std::atomic<std::uint32_t> tabs{0};   // the main page's tab count, from `page_tabs`
  std::atomic<bool> server_page_taken{false};
  std::atomic<bool> held_beside{false};
  std::atomic<bool> quitting{false};
  std::mutex starting_keeper;  // held across one start of the chosen server's keeper

 private:
  Facts facts_;
  prefs::Store prefs_;
  Guarded<std::optional<std::string>> origin_;
  Guarded<Screen> screen_{Screen{screen::Loading{}}};
  Waiting waiting_;
  Guarded<std::function<void()>> status_listener_;
};

using Shared = std::shared_ptr<App>;

}  // namespace app
