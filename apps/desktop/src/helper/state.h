#pragma once
// The helper's state as the app shows it, and how the helper's "hello" and
// "state" events (or a state the front door reports) change it.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "prefs/home_files.h"

namespace helper {

struct HelperState {
  std::string state;  // "starting", "failed", "stopped", "service", or the helper's own word
  std::optional<std::string> version;
  std::optional<std::string> build;
  std::optional<prefs::Computer> computer;
  std::uint32_t working = 0;
  bool older_than_server = false;
  bool newer_than_server = false;
  std::optional<std::uint32_t> busy_pid;  // the other helper's process while "busy"
  std::optional<std::string> detail;      // a sentence for the person
  std::uint64_t talk = 0;                 // from the hello; counts in equality, never written

  // The given state word with every other field empty.
  static HelperState empty(std::string state);

  friend bool operator==(const HelperState&, const HelperState&) = default;
};

// Changes `state` by the event object `event`. With `whole`, the event is a
// complete state: a missing computer or talk clears it instead of keeping it.
void apply(HelperState& state, const nlohmann::json& event, bool whole);

// The state as a JSON value, keys in byte order (inside the keeper event).
nlohmann::json to_json(const HelperState& state);
// The state written directly, keys in the record's own order (to pages).
nlohmann::ordered_json to_ordered_json(const HelperState& state);

}  // namespace helper
