#pragma once
// The environment a vouched-for helper receives: the gatekeeper's own, without
// what could redirect or weaken its connections, plus the key channel, the
// gatekeeper's path and the system's HTTPS proxy.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "key/settings.h"

namespace key {

// (name, value) pairs in order; each becomes "name=value".
using Environment = std::vector<std::pair<std::string, std::string>>;

// The process's environment, in the order the system lists it.
Environment environment_snapshot();

Environment helper_environment(const Environment& snapshot, std::string_view own_path);

// Runs `program --proxy` (the system's proxy report) and turns it into
// variables; always begins with NODE_USE_SYSTEM_CA=1.
Environment read_system_proxy(std::string_view program = settings::kProxyProgram);

// The variables the proxy report `text` gives.
Environment proxy_variables(std::string_view text);

}  // namespace key
