#pragma once
// The app's command permissions and grants: one "allow-" and one "deny-"
// permission for each page command the dispatcher answers, the three built-in
// grants of the app's own pages, and the run-time grant of a server's pages.
//
// Tier: foundation — uses only other foundation modules.
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/acl/acl.h"

namespace grants {

// The page commands the dispatcher answers, in byte order: the names of its
// command table, so that no command is granted that it does not answer.
const std::vector<std::string>& app_commands();

// The app's own manifest (kept under "__app-acl__").
framework::acl::Manifest app_manifest();

// The framework's manifests and the app's, keyed by name.
framework::acl::Manifests manifests();

// The grants of the app's own pages: "main-page", "terminal-page", "update-page".
std::vector<framework::acl::Capability> builtin_capabilities();

// The built-in grants resolved into the authority's table.
base::Result<framework::acl::Resolved> resolved();

// The permissions a server's pages get, in order (7 of the framework's, then
// 59 app commands).
const std::vector<std::string>& server_page_permissions();

// The grant of one server origin's pages in the page windows. It holds for
// pages of that origin only, never for the app's own local pages.
framework::acl::Capability server_page_capability(const std::string& identifier, const std::string& origin);

}  // namespace grants
