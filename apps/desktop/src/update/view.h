#pragma once
// The one picture of the app's own update that pages and the tray see:
// `update::View` and its JSON form, with the update window's own keys while
// that window is open, and its publication as "ombrel:update".
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "follow/status.h"
#include "update/host.h"
#include "update/status.h"

namespace update {

// What the update window shows: "checking", "upToDate", "getting", "ready",
// "restarting" or "failed".
struct Asked {
  std::string kind;
  std::optional<std::string> version;  // every kind but "checking"
  std::optional<std::string> reason;   // "failed" only
  bool operator==(const Asked&) const = default;
  nlohmann::ordered_json to_json() const;
};

struct View {
  std::string current;
  std::optional<std::string> wanted, ready, restarting, error;
  bool downloading = false, later = false;
  std::optional<Failed> failed;
  // Only while the update window is open.
  std::optional<Asked> check;
  std::optional<std::string> helper, move_to;
  nlohmann::ordered_json to_json() const;
};

// The window's form of `status` for an app at `current`.
Asked asked(const Status& status, const std::string& current);
// The words about the helper build, from the follow view.
std::optional<std::string> helper_words(const follow::View& view);
// The view of `status`; `follow` counts only while the window is open.
View make_view(const Status& status, const std::string& current,
               const std::optional<follow::View>& follow);

// The view of the process's update state.
View view(Host& host);
// Emits "ombrel:update" with the view, then refreshes the tray.
void publish(Host& host);

}  // namespace update
