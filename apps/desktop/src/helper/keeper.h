#pragma once
// One helper program kept for one server: an own child ("run --app"), the
// front door ("front --app"), a server routed through the front door, or a
// helper that the login-started background service runs. Whatever the kind,
// the rest of the app talks to the helper through `request`.
//
// A Keeper is a shared handle: copies share one keeper, which lives as long
// as any handle (the keeper thread holds one). Stopping is explicit.
//
// The helper module owns the keeper and what it runs: the helper's process,
// the shipped helper and its copies in a server's home, the helper's state
// as the app shows it, and the keeper's request senders.
// Tier: foundation — uses only other foundation modules.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "helper/shipped.h"
#include "helper/state.h"

namespace helper {

// What the prepare step gives before each start of the helper.
struct Ready {
  std::filesystem::path folder;     // a complete copy to run the helper from
  std::optional<std::string> hold;  // why the helper starts held, if it does
};
struct Pending {
  std::string why;  // the helper cannot start yet; asked again after 500 ms
};
struct Failed {
  std::string why;  // the copy could not be made ready; asked again after 60 s
};
using Prepared = std::variant<Ready, Pending, Failed>;

using Prepare = std::function<Prepared(const std::filesystem::path& home, const Shipped& shipped)>;
// Called with the helper's events and the keeper's own {"event": "keeper"},
// never with a keeper lock held.
using OnEvent = std::function<void(const nlohmann::json& event)>;
using Env = std::vector<std::pair<std::string, std::string>>;

// The prepare step of the keepers that run a helper: a copy by `install_copy`.
Prepare copy_installer();

struct Inner;
struct Route;

// The failure texts a request can end with.
inline constexpr const char* kNotRunning = "The helper is not running.";
inline constexpr const char* kNoAnswer = "The helper did not answer in time.";
inline constexpr const char* kRefused = "The helper refused.";
inline constexpr const char* kStopped = "The helper stopped.";
inline constexpr const char* kServiceKeeps = "The background service keeps this Ombrel's helper.";

class Keeper {
 public:
  // An own-child keeper for `home`. Time, pauses and time-outs come from
  // `clock`, which must outlive the keeper.
  static Keeper make(std::filesystem::path home, Shipped shipped, std::filesystem::path log,
                     OnEvent on_event, Prepare prepare,
                     const base::Clock& clock = base::SystemClock::instance());
  // The front door's keeper: "front --app", and it never removes old copies.
  static Keeper front(std::filesystem::path home, Shipped shipped, std::filesystem::path log,
                      OnEvent on_event, Prepare prepare,
                      const base::Clock& clock = base::SystemClock::instance());
  // A server kept by the front door `front` under `key`; it runs nothing itself.
  static Keeper routed(const Keeper& front, std::string key, std::filesystem::path home,
                       OnEvent on_event);
  // A server whose helper the background service runs; every request is refused.
  static Keeper service(std::filesystem::path home, std::filesystem::path log, OnEvent on_event,
                        const base::Clock& clock = base::SystemClock::instance());

  // Starts the thread "helper-keeper" (nothing for a routed keeper).
  void start() const;
  // The keeper thread's body: prepares, runs and restarts the helper until stopped.
  void keep() const;
  // Asks the helper to stop, closes its input and kills it when it still runs
  // after 6 s; returns then (up to about 8 s). Nothing for a routed keeper.
  void stop() const;
  // Has the helper started again at once; returns at once. A start under way
  // begins again, or its helper is restarted, so that the copy and the
  // environment as they are now are what the helper runs with.
  void restart() const;
  // The extra environment of the helper's next start, replacing the last one.
  void set_env(Env env) const;
  Env env() const;

  // Sends `request` and waits up to `timeout` for its answer; the answer
  // object on success, else the sentence why not.
  base::Result<nlohmann::json> request(nlohmann::json request,
                                       std::chrono::milliseconds timeout) const;
  HelperState state() const;

  // A state the front door reports for this routed keeper's server, whole,
  // with the program it runs the helper from.
  void take_routed(const nlohmann::json& state, const std::optional<std::string>& program) const;
  // The front door stopped: this routed keeper's server stops too.
  void routed_stopped() const;

  const std::filesystem::path& home() const;
  const Shipped& shipped() const;
  const std::filesystem::path& log() const;
  std::optional<Route> route() const;
  // The helper program of the current or last run, none before the first.
  std::optional<std::string> program() const;
  std::vector<std::string> args() const;

  bool same(const Keeper& other) const { return inner_ == other.inner_; }

 private:
  explicit Keeper(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// Where a routed keeper's requests go: the front door's keeper, and the key
// under which the front door knows the server ("first" or its own key).
struct Route {
  Keeper front;
  std::string key;
};

}  // namespace helper
