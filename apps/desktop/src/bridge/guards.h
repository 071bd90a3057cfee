#pragma once
// The guards a page command's body asks first: who is calling (a server's
// origin, or the app's own screens), or the refusal text the page gets as its
// error. The caller's address is the sending frame's, as the web-view host
// reports it with the call; only a window's top page can call at all.
//
//   page_origin  a page of a server this app knows, in a window that may
//                show it, whose window has not started leaving for another
//                origin; gives that server's stored origin
//   from_screens the app's own screens in the main window
//   either       page_origin, or the own screens in "main" or "update"
//   from_hosted  the hosted account service's page in the main window
//   from_server  page_origin, the origin dropped
//   page_keeper  page_origin, then the keeper serving that server
//
// The bridge module is the gate between web pages and the app: the origin
// check before the dispatcher, these guards, the run-time grant of server
// pages, the server pages' own commands and the app facts.
// Tier: service — uses only other services, the record and foundation modules.
#include <string>

#include "base/result.h"
#include "helper/keeper.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace bridge {

base::Result<std::string> page_origin(const desktop_main::Caller& caller, const app::App& app);
base::Status from_screens(const desktop_main::Caller& caller);
base::Status either(const desktop_main::Caller& caller, const app::App& app);
base::Status from_hosted(const desktop_main::Caller& caller, const app::App& app);
base::Status from_server(const desktop_main::Caller& caller, const app::App& app);
base::Result<helper::Keeper> page_keeper(const desktop_main::Caller& caller, const app::App& app);

// A window label of a server page: "main", "door", "meters" or "page-" and
// one or more ASCII digits.
bool server_window(const std::string& label);
// "page-" followed by one or more ASCII digits.
bool page_window(const std::string& label);

inline constexpr const char* kNotOurWindow = "Not from Ombrel's window.";
inline constexpr const char* kNoServer = "No server is chosen.";
inline constexpr const char* kNotOurPage = "Only your Ombrel's own page may ask this.";
inline constexpr const char* kLeaving =
    "This page is leaving: only the page the window shows may ask.";
inline constexpr const char* kOnlyScreens = "Only the app's own screens may ask this.";
inline constexpr const char* kNoKeeper = "The helper is not run by this app.";
inline constexpr const char* kUnreadable = "The page's address cannot be read.";

}  // namespace bridge
