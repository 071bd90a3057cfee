#pragma once
// Moving the main window between servers and opening paths in it. A move asks
// the target server for its app file first and shows its page only when
// something answers; of overlapping moves only the latest acts, and the
// loading screen comes up when a move between two servers' pages takes longer
// than a quarter of a second. A page that is ready is told the path
// ("ombrel:open") rather than reloaded. The modules below the shell reach
// these through app/moves.h.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/app.h"

namespace app_shell {

inline constexpr std::chrono::milliseconds kLoadingDelay{250};

// The number of the latest move begun, and the highest whose fetch has ended.
std::atomic<std::uint64_t>& moves_begun();
std::atomic<std::uint64_t>& moves_answered();

// Moves the main window to `origin` at `path`; returns at once.
void move_to(const app::Shared& app, const std::string& origin,
             const std::optional<std::string>& path);
// Opens `path` in the chosen server's page.
void open_path(const app::Shared& app, const std::string& path);
// Opens `path` of `origin` in the main window.
void open_path_on(const app::Shared& app, const std::string& origin, const std::string& path);

}  // namespace app_shell
