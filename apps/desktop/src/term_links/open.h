#pragma once
// The page command that opens a link clicked in a terminal, and the check
// every terminal page command of the app's terminal views shares.
//
// The term_links module owns links shown in a terminal: app links in plain
// screen text (term_links/plain.h), where a clicked link goes
// (term_links/route.h) and this command.
// Tier: service — uses only other services, the record and foundation modules.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace term_links {

inline constexpr const char* kOnlyTerminalPages = "Only Ombrel's own terminal pages may ask this.";

// Passes for the drawer's and the card's terminal views ("drawer-term",
// "card-term") of the main window while they show one of the app's own pages.
base::Status terminal_page(const desktop_main::Caller& caller);

// term_open_link: app links to the app's link handling, pages of the
// person's servers inside the app, other web and mail links to the system's
// default handler; anything else is refused.
base::Status term_open_link(const desktop_main::Caller& caller, app::App& app,
                            const std::string& url);

}  // namespace term_links
