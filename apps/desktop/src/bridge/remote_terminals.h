#pragma once
// The servers screen's switch of a server's remote terminals: the question
// (or, with "on", the order) goes to the helper that serves the server, and
// its state comes back as {"on", "at"}.
#include <optional>
#include <string>

#include "dispatch/call.h"

namespace app {
class App;
}

namespace bridge {

void remote_terminals(const desktop_main::Caller& caller, app::App& app, std::string origin,
                      std::optional<bool> on, desktop_main::Reply reply);

}  // namespace bridge
