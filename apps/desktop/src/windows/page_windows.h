#pragma once
// The server pages' commands that open and move windows: a path of the
// page's server in the main window or a new page window, the meters window
// and its pin, and the build a page reports to the page watchdog. Each asks
// `page_origin` first and answers its refusal unchanged; a path must pass
// `inside_path`.
#include <string>

#include "base/result.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace windows {

using desktop_main::Caller;

base::Status open_in_main(const Caller& caller, app::App& app, const std::string& path);
base::Status open_new_window(const Caller& caller, app::App& app, const std::string& path);
base::Status open_meters_window(const Caller& caller, app::App& app);
base::Result<bool> meters_pin(const Caller& caller, app::App& app, bool pinned);
base::Status report_build(const Caller& caller, app::App& app, const std::string& build);

inline constexpr const char* kOnlyInside = "Only a path inside Ombrel.";

}  // namespace windows
