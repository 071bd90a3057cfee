#pragma once
// The run-time grant of a server's pages: once per run and origin, a
// capability that admits calls from that origin's pages in the page windows
// to the commands server pages may use. It only opens the door; the origin
// check and the guards still decide every call.
//
// The first grant of the run is named "server-page", every later one
// "server-page-" and the origin's slug. A grant the framework refuses is
// logged and forgotten (the first-grant name with it, when it had taken
// it), so a later call for the same origin tries again.
#include <functional>
#include <string_view>

#include "base/result.h"
#include "framework/acl/acl.h"

namespace app {
class App;
}

namespace bridge {

using AddCapability = std::function<base::Status(framework::acl::Capability)>;

// Grants `origin` through the app's framework handle. Any thread.
void allow_server(app::App& app, std::string_view origin);
// The same, handing the capability to `add`.
void allow_server(app::App& app, std::string_view origin, const AddCapability& add);

}  // namespace bridge
