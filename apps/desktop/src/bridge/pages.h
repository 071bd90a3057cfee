#pragma once
// The commands that drive the windows showing a server's pages: the title
// bar's readiness, the main page's counts, its errors in the app log, the
// waiting problems, this computer's record for the page's server. Each asks
// `page_origin` first and answers its refusal unchanged.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dispatch/call.h"

namespace app {
class App;
}

namespace bridge {

using desktop_main::Caller;

base::Result<nlohmann::json> take_problems(const Caller& caller, app::App& app);
base::Status log_page_error(const Caller& caller, app::App& app, const std::string& text);
base::Result<nlohmann::json> which_computer(const Caller& caller, app::App& app);
base::Status bar_ready(const Caller& caller, app::App& app);
base::Status bar_gone(const Caller& caller, app::App& app);
base::Status page_tabs(const Caller& caller, app::App& app, std::uint32_t count);
base::Status set_count(const Caller& caller, app::App& app, std::uint32_t count);
base::Status helper_note_seen(const Caller& caller, app::App& app);

// A page's error text as it goes into the log: its first 2000 characters,
// every control character (C0, DEL, C1) a blank.
std::string page_error_line(const std::string& window, const std::string& text);

inline constexpr std::uint32_t kMaxCount = 9999;
inline constexpr std::size_t kMaxPageError = 2000;

}  // namespace bridge
