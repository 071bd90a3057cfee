#pragma once
// The framework's own permission manifests: one "allow-" and one "deny-"
// permission per command of each group, and the window group's default set of
// read-only queries.
#include "framework/acl/acl.h"

namespace framework {

// The manifests of the framework and its plug-ins, keyed by name ("core",
// "core:event", "core:window", …, "updater").
acl::Manifests framework_manifests();

// A manifest holding "allow-<stem>" and "deny-<stem>" for each command, the
// stem being the command with hyphens for underscores.
acl::Manifest command_manifest(const std::vector<std::string>& commands);

std::string permission_stem(const std::string& command);

}  // namespace framework
