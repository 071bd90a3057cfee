#pragma once
// The page commands of the servers list: `ombrels` (the list, for the app's
// own screens and for server pages) and `remove_ombrel` (the servers screen's
// removal). Both do their work on the blocking pool.
#include <optional>
#include <string>

#include "dispatch/call.h"

namespace app {
class App;
}

namespace ombrels {

void ombrels(const desktop_main::Caller& caller, app::App& app, desktop_main::Reply reply);
void remove_ombrel(const desktop_main::Caller& caller, app::App& app, std::string origin,
                   std::optional<std::string> next, desktop_main::Reply reply);

}  // namespace ombrels
