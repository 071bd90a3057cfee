#pragma once
// `app_info`: what app a page runs in and which of its features the page may
// use, for the server concerned: the chosen server for the app's own screens
// and the chosen server's pages, the page's own server for a page of another
// server this app holds.
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace bridge {

// The 26 keys, in the order pages read them.
base::Result<nlohmann::ordered_json> app_info(const desktop_main::Caller& caller, app::App& app);

}  // namespace bridge
