#pragma once
// The scripts the kept-session step runs in the drawer page and the main
// page. Page commands go through the page-side IPC object; what a script
// finds it keeps in `window.__selftest`, read back later.
#include <cstdint>
#include <filesystem>
#include <string>

namespace selftest::kept_scripts {

// Asks the drawer page's commands, four it must be refused and one it may use.
extern const char* const kDrawerProbe;
// The tabs, panes, splits, canvases, status and tab keys of the drawer page.
extern const char* const kTabs;
// Drags the first tab past the last one and records what the page did.
extern const char* const kTabDrag;
// The banners of shells left by another server, with their buttons.
extern const char* const kLeftSessions;
// Presses the "Move" button of the first such banner.
extern const char* const kMoveLeft;
// `window.__selftest` as JSON text, or what is known of a page without it.
extern const char* const kRead;

// Types `data` into kept session `id`.
std::string write(std::uint32_t id, const std::string& data);
// Types `data` into kept session `id` and notes the outcome as "wrote".
std::string write_noted(std::uint32_t id, const std::string& data);
// Closes kept session `id`.
std::string close(std::uint32_t id);
// Hands kept session `id` to the companion terminal app, noting the steps in "velsar".
std::string velsar(std::uint32_t id);
// The shell line that prints kept-marker, then counts into `count_file` four times a second.
std::string marker_loop(const std::filesystem::path& count_file);
// The main page's call placing the drawer view: the area {260, 400, 900, 360}
// with `clip` ("area" for the area itself, else the empty clip) and the
// one hole when asked.
std::string drawer_show(bool clip_is_area, bool hole);

}  // namespace selftest::kept_scripts
