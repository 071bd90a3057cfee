#pragma once
// Where the main window goes, as the modules below the shell ask for it: to a
// server at a path, to a path of the chosen or of another held server, through
// a link of the app's scheme, or back from an overlay screen. The shell
// (app_shell) carries each out and hands its carriers over once at set-up,
// before any window or thread can ask; until then a call writes one line to
// the app log and does nothing else. Tier: the record.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace app {

struct Moves {
  std::function<void(const Shared&, const std::string& origin,
                     const std::optional<std::string>& path)>
      move_to{};
  std::function<void(const Shared&, const std::string& path)> open_path{};
  std::function<void(const Shared&, const std::string& origin, const std::string& path)>
      open_path_on{};
  std::function<void(const Shared&, std::string_view link)> open_link{};
  std::function<void(const Shared&)> after_overlay{};
};

// Replaces what was handed over (any thread; callers take a copy).
void set_moves(Moves moves);

// Moves the main window to `origin` at `path`; returns at once.
void move_to(const Shared& app, const std::string& origin, const std::optional<std::string>& path);
// Opens `path` in the chosen server's page.
void open_path(const Shared& app, const std::string& path);
// Opens `path` of `origin` in the main window.
void open_path_on(const Shared& app, const std::string& origin, const std::string& path);
// Handles a link of the app's scheme from the system, the start or a terminal.
void open_link(const Shared& app, std::string_view link);
// Leaves an overlay screen for the sign-in screen, the reach or the server's page.
void after_overlay(const Shared& app);

}  // namespace app
