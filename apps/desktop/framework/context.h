#pragma once
// What the app hands the framework at start-up, built before the loop runs:
// the permission manifests with the resolved grants, the page files and their
// policy, plug-in settings, the package facts and the default window icon.
// Plain data: building it needs no display.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/acl/acl.h"
#include "framework/assets/assets.h"

namespace framework {

struct PackageInfo {
  std::string name;
  std::string version;
};

struct Context {
  acl::Manifests manifests;
  acl::Resolved resolved;
  std::shared_ptr<const assets::Assets> assets;
  std::optional<std::string> csp;
  std::map<std::string, nlohmann::json> plugins;  // plug-in settings by name
  PackageInfo package;
  std::vector<std::uint8_t> default_window_icon;  // 32 × 32 RGBA, may be empty
};

// The page scheme the embedded page files are served under.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";

}  // namespace framework
