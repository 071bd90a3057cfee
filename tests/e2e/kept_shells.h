#pragma once
// The kept shells of a run, read from their keeper hosts as a viewer: what
// a shell's screen shows, and whether a view of the app is attached to it.
#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "keeper/client.h"
#include "tests/support/app_runs.h"

namespace kept_shells {

// The screen text of kept shell `id` in `keeper` (the keeper folder).
inline std::string text(const std::filesystem::path& keeper, int id) {
  auto conn = vsl_keeper::client::Conn::connect(keeper / (std::to_string(id) + ".sock"), "viewer",
                                                "e2e-test", [](vsl_keeper::client::Event) {});
  if (!conn) return "";
  auto said = (*conn)->call(nlohmann::json{{"t", "text"}, {"lines", 0}});
  (*conn)->detach();
  return said && (*said)["screen"].is_string() ? (*said)["screen"].get<std::string>() : "";
}

inline bool shows(const std::filesystem::path& keeper, int id, const std::string& needle) {
  return app_runs::wait_until([&] { return text(keeper, id).find(needle) != std::string::npos; },
                              std::chrono::seconds(20));
}

// Waits until a view other than the asker is attached to kept shell `id`;
// keys typed into a pane before that are lost.
inline bool watched(const std::filesystem::path& keeper, int id) {
  return app_runs::wait_until([&] {
    auto conn = vsl_keeper::client::Conn::connect(keeper / (std::to_string(id) + ".sock"), "viewer",
                                                  "e2e-test", [](vsl_keeper::client::Event) {});
    if (!conn) return false;
    const auto viewers = (*conn)->hello().value("viewers", 0);
    (*conn)->detach();
    return viewers >= 1;
  });
}

}  // namespace kept_shells
