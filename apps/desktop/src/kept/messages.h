#pragma once
// What the drawer and the server's page say to each other through the app:
// the remote panes' settings, the drawer's workspace and the words said to
// an order go from the server's page to the drawer; orders, the remote
// terminals wanted and the edited workspace go the other way. The app checks
// who calls and the shape and size of each message, keeps the remote
// settings in memory and the workspace, the carried computers and each
// view's layout in the layout record, and passes the rest on unchanged.
//
// The remote settings carry credentials: they are never logged or written,
// and only the drawer gets them back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "dispatch/call.h"

namespace kept {

using desktop_main::Caller;

// The length of the value's JSON text written without spaces.
std::size_t compact_size(const nlohmann::json& value);

// From the server's page of the app's first server.
base::Status drawer_remote(const Caller& caller, app::App& app, const nlohmann::json& remote);
base::Status drawer_workspace(const Caller& caller, app::App& app, nlohmann::json workspace);
base::Status drawer_order_said(const Caller& caller, app::App& app, const std::optional<std::string>& words);

// From the drawer.
base::Status kept_order(const Caller& caller, app::App& app, const nlohmann::json& order);
base::Result<nlohmann::json> kept_remote(const Caller& caller);
base::Status kept_remote_want(const Caller& caller, app::App& app, const std::vector<std::string>& terminals,
                              const std::optional<nlohmann::json>& ask);
base::Status kept_carried(const Caller& caller, app::App& app, const std::string& computer);
base::Status kept_workspace_write(const Caller& caller, app::App& app, const nlohmann::json& layout,
                                  std::uint64_t version, bool waiting);

// From either terminal view.
base::Status kept_layout(const Caller& caller, app::App& app, const nlohmann::json& layout);

}  // namespace kept
