#pragma once
// What the app's own update needs of the app around it. The app's host
// (app_host.h) carries each call to the app state record and its services;
// tests give a host of their own that records what it is asked.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "follow/status.h"
#include "framework/plugins/updater.h"
#include "server/server_file.h"

namespace update {

using Job = std::move_only_function<void()>;

// The helper state, as far as the update reads it.
struct HelperFacts {
  std::string state;  // "running", "starting", "stopped", …
  std::uint32_t working = 0;
  bool older_than_server = false;
};

// Why a new program did not take over: the reason, and the version it says
// it is when that is not the one it was installed as.
struct NotStarted {
  std::string why;
  std::optional<std::string> says;
};

// The main window's `update` screen.
struct UpdateScreen {
  std::string version, current, reason;
  bool failed = false, restarting = false;
  bool operator==(const UpdateScreen&) const = default;
};

class Host {
 public:
  virtual ~Host() = default;

  // Work off the caller's thread: a job of the run-time's blocking pool, and
  // an unnamed thread of its own (the install run).
  virtual void spawn(Job job) = 0;
  virtual void thread(Job job) = 0;
  // The wait between periodic checks; false ends them (the app's, at its quit).
  virtual bool pause(std::chrono::seconds how_long) = 0;
  virtual const base::Clock& clock() const = 0;

  // The running version, in canonical form.
  virtual std::string version() const = 0;
  // The app's update key: the base64 of a minisign public-key file.
  virtual std::string update_key() const = 0;
  virtual std::optional<std::string> origin() const = 0;
  // Blocking: the chosen server's app file.
  virtual server::FileOrReach fetch_file(const std::string& origin) = 0;
  // Keeps a file just read as the app's copy of the server's file.
  virtual void store_file(const server::ServerFile& file) = 0;
  // Blocking: the helper follows the build `file` names.
  virtual void follow(const server::ServerFile& file) = 0;
  // An updater for one fetch, from the plug-in.
  virtual base::Result<framework::plugins::UpdateCheck> updater(
      const std::string& key, const std::string& address,
      framework::plugins::UpdateCheck::ReleaseTest test, std::chrono::milliseconds timeout) = 0;
  // The preference `laterVersion`, read anew; and clearing it.
  virtual std::optional<std::string> later_version() const = 0;
  virtual void clear_later_version() = 0;
  virtual HelperFacts helper() const = 0;
  // The follow view; none when there is none to read.
  virtual std::optional<follow::View> follow_view() const = 0;

  virtual void log(const std::string& line) = 0;
  virtual void problem(const std::string& what, const std::string& where,
                       const std::string& detail) = 0;
  // "ombrel:update" to every window.
  virtual void emit(const nlohmann::ordered_json& view) = 0;
  virtual void refresh_tray() = 0;

  // The main window's `update` screen, when it shows it.
  virtual std::optional<UpdateScreen> update_screen() const = 0;
  // Whether the main window exists and shows the server's own page.
  virtual bool server_page_shown() const = 0;
  virtual void set_update_screen(const UpdateScreen& screen) = 0;
  // Brings the main window forward on the app's own screens.
  virtual void show_screens() = 0;
  // Makes or brings forward the update window (on the loop's thread).
  virtual void open_window() = 0;

  // What an install brings down first, in the order it does.
  virtual void close_terminals(const std::string& why) = 0;
  virtual void let_kept_go(const std::string& why) = 0;
  virtual void save_frames() = 0;
  virtual void stop_helper() = 0;
  virtual void start_helper() = 0;
  virtual void stop_others() = 0;
  virtual void shutdown_dictation() = 0;
  virtual bool quitting() const = 0;
  // Starts the new program, installed as `version`, and waits until it
  // shows that it runs, then, out of sight, until it has settled (run a
  // while, or ended by a quit); then sets the quitting flag, runs
  // `before_end` and ends this process. When a quit was under way already,
  // the new program is stopped again and the quit goes on (`before_end` still
  // runs). On an error the new program does not run and this one goes on as
  // it was, in sight again; the error says how the new one fared.
  virtual std::expected<void, NotStarted> restart(const std::string& version,
                                                  const std::function<void()>& before_end) = 0;
  // After a failed install: the drawer as `let_kept_go` found it (its place,
  // its terminals, and the keys when it had them).
  virtual void bring_kept_back() = 0;
};

using HostPtr = std::shared_ptr<Host>;

}  // namespace update
