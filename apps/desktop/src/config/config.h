#pragma once
// The app's whole configuration, fixed data compiled into the program: its
// identity and version, the content-security policy of its own pages, the
// bundle's icons and side programs, and the plug-in settings.
//
// The config module also builds the application context handed to the
// framework (config/context.h) and holds the app's version (config/version.h).
// Tier: foundation — uses only other foundation modules.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace config {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const Version&) const = default;
};

// A semantic version: "MAJOR.MINOR.PATCH[-pre][+build]", no leading zeros.
base::Result<Version> parse_version(const std::string& text);

struct Security {
  std::string csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool allow_csp_modification = true;  // hash and nonce sources are added per served page
  bool asset_protocol = false;
  std::vector<std::string> asset_scope;
  bool isolation = false;
  std::vector<std::string> capabilities;  // empty: every built-in grant applies
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Record {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::vector<std::string> authors;
  Security security;
  bool private_web_view_api = true;
  bool global_page_api = false;
  bool gtk_application_id = false;
  std::string frontend_dist;
  std::optional<std::string> dev_url;
  std::vector<std::string> icons;
  std::vector<std::string> side_programs;
  nlohmann::ordered_json plugins;  // plug-in name → settings
};

struct PackageFacts {
  std::string name;
  Version version;
  std::vector<std::string> authors;
  std::string description;
  std::string crate_name;
};

// The content-security policy of the app's own pages. The page-command IPC
// travels as web-view script messages, which no connect directive governs,
// so connect-src names only the page origin and WebSocket servers.
std::string content_security_policy();

const Record& record();

// The package facts, with the version parsed.
base::Result<PackageFacts> package_facts();

// The default window icon: 32 × 32 RGBA, rows from the top.
std::vector<std::uint8_t> default_window_icon();

}  // namespace config
