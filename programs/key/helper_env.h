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

Environment helper_environment(const Environment& snapshot, std::string_view own_path,
                               std::string_view settings_program = settings::kGsettings);

// The system's HTTPS proxy as variables, always beginning with NODE_USE_SYSTEM_CA=1:
// the proxy variables of `snapshot` when they name an HTTPS proxy, otherwise
// GNOME's proxy settings as `settings_program` reports them.
Environment read_system_proxy(const Environment& snapshot,
                              std::string_view settings_program = settings::kGsettings);

// HTTPS_PROXY and NO_PROXY from the proxy variables of an environment
// (https_proxy before HTTPS_PROXY, no_proxy before NO_PROXY); empty when they
// name no usable HTTP or HTTPS proxy.
Environment environment_proxy(const Environment& snapshot);

// HTTPS_PROXY and NO_PROXY from the lines of
// `gsettings list-recursively org.gnome.system.proxy`; empty unless the mode
// is manual with a usable HTTPS host.
Environment gnome_proxy(std::string_view report);

}  // namespace key
