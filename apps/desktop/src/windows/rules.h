#pragma once
// The page rules every window follows: where a page may navigate inside the
// app, what opens outside it, which media requests are granted, what a
// page's request for a new window does, delivery of one event to one page,
// and the helper's state to the pages of its server. Any thread may ask
// `may_navigate` and `send_to_page`.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "framework/window.h"
#include "helper/state.h"

namespace windows {

// The host of the human-verification challenges a server's proxy may put
// in front of its pages.
inline constexpr const char* kChallengeHost = "challenges.cloudflare.com";
inline constexpr const char* kRefusedToOpen = "windows: refused to open ";
inline constexpr const char* kBusyOpener =
    "windows: not opened outside while the opener runs for another address: ";
inline constexpr const char* kNotClicked =
    "not opened outside, as no click of the person's led to it: ";

// The origins of the servers the app knows: the chosen one first, then the
// others of the preferences in their order.
std::vector<std::string> known_origins(const app::App& app);
// Whether a navigation of a page window to `url` stays inside the app: the
// app's own pages, the known servers and their database services' origins;
// in the self-test also the origins of OMBREL_SELF_TEST_BAD and _AWAY.
bool may_navigate(const app::Shared& app, const std::string& url);

// The program that opens addresses in the person's browser or mail program:
// $OMBREL_OPENER when set, else xdg-open.
std::filesystem::path opener_program();
// Hands an http, https or mailto address to the opener; any other scheme is
// refused with a log line. One address at a time: while the opener runs for
// one, another is refused with a log line.
void open_outside(const app::Shared& app, const std::string& url);
// What a page of window `label` asked for leaves the app for `url`: the
// address opens outside only when the asking follows the person's own click
// in that page (`by_click`; a frame's never does). Otherwise nothing opens,
// and the first such refusal of each page load is logged.
void leave_for(const app::Shared& app, const std::string& label, const std::string& url,
               bool by_click);
// A new page load of window `label` began.
void page_began(const std::string& label);

// The answer to a page's media request of `kind`, from the page at `page_url`
// (none when it cannot be read).
framework::Permission permission(const app::App& app, framework::MediaKind kind,
                                 const std::optional<std::string>& page_url);
// A page of window `label` asked for a new window on `url`: the app never
// opens one for it, it shows the address in its own windows or, as
// `leave_for` decides, outside.
void new_window(const app::Shared& app, const std::string& label, const std::string& url,
                bool by_click);

// Runs, in the page of window `label`, the listeners of `event` with
// `payload`, only while that page shows `origin` (checked here and again
// inside the page). True when the script was handed to the web view.
bool send_to_page(const app::Shared& app, const std::string& label, const std::string& origin,
                  const std::string& event, const nlohmann::json& payload);
// "ombrel:helper" with `state` to the windows that show `origin`.
void emit_helper(const app::Shared& app, const std::string& origin,
                 const helper::HelperState& state);

}  // namespace windows
