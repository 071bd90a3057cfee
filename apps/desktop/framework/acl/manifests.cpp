/*
 * Builds the manifests that capabilities refer to when they grant the framework's own commands.
 * command_manifest() turns a list of command names into paired allow and deny permissions, and
 * with_default() adds a "default" set naming some of the allow ones. framework_manifests() applies
 * one or the other to each group and returns the map by manifest name.
 */
#include "framework/acl/manifests.h"

#include <algorithm>

namespace framework {

// "is_maximized" becomes "is-maximized"; the permission's command list keeps the underscores,
// since calls are matched by that name.
std::string permission_stem(const std::string& command) {
  std::string stem = command;
  std::replace(stem.begin(), stem.end(), '_', '-');
  return stem;
}

acl::Manifest command_manifest(const std::vector<std::string>& commands) {
  acl::Manifest m;
  for (const auto& c : commands) {
    std::string stem = permission_stem(c);
    acl::Permission allow{.identifier = "allow-" + stem, .commands_allow = {c}};
    acl::Permission deny{.identifier = "deny-" + stem, .commands_deny = {c}};
    // emplace keeps the first permission of an identifier, so a command listed twice changes
    // nothing.
    m.permissions.emplace(allow.identifier, allow);
    m.permissions.emplace(deny.identifier, deny);
  }
  return m;
}

namespace {

// The window group's read-only queries and its own maximise toggle, in the
// order of its default set.
const std::vector<std::string> kWindowDefault = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
    "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
    "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
    "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"};

// These change a window, so a capability has to name them one by one; the default set leaves them
// out.
const std::vector<std::string> kWindowActions = {
    "start_dragging", "minimize", "unminimize", "maximize", "unmaximize", "toggle_maximize",
    "close", "destroy", "hide", "show", "set_focus", "set_title", "set_size", "set_position",
    "center", "set_fullscreen", "set_always_on_top", "request_user_attention"};

// Each default must also be among `commands`. Otherwise the set names a permission the manifest
// lacks, and resolving "default" fails.
acl::Manifest with_default(std::vector<std::string> commands, const std::vector<std::string>& defaults) {
  acl::Manifest m = command_manifest(commands);
  acl::PermissionSet set{"default", {}};
  for (const auto& c : defaults) set.permissions.push_back("allow-" + permission_stem(c));
  m.default_permission = set;
  return m;
}

}  // namespace

acl::Manifests framework_manifests() {
  acl::Manifests all;
  // The manifest covers both lists, while its default set covers the first alone.
  std::vector<std::string> window = kWindowDefault;
  window.insert(window.end(), kWindowActions.begin(), kWindowActions.end());
  all["core:window"] = with_default(window, kWindowDefault);
  all["core:event"] = with_default({"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten"});
  all["core:app"] = with_default({"version", "name", "identifier"}, {"version", "name", "identifier"});
  all["core:webview"] = with_default({"get_all_webviews", "webview_close", "set_webview_focus"},
                                     {"get_all_webviews"});
  // Groups made this way have no default set, so "core:menu:default" does not resolve.
  all["core:menu"] = command_manifest({"new", "popup"});
  all["core:tray"] = command_manifest({"new", "set_tooltip"});
  all["core:image"] = command_manifest({"new", "size"});
  all["core:path"] = command_manifest({"resolve_directory"});
  all["core:resources"] = command_manifest({"close"});
  // Present but empty: a name such as "core:x" is reported as a permission not found, not as an
  // unknown manifest.
  all["core"] = acl::Manifest{};
  all["autostart"] = command_manifest({"enable", "disable", "is_enabled"});
  all["deep-link"] = command_manifest({"get_current"});
  all["dialog"] = command_manifest({"message", "ask", "confirm", "open", "save"});
  all["opener"] = command_manifest({"open_url", "open_path", "reveal_item_in_dir"});
  all["updater"] = command_manifest({"check", "download_and_install"});
  return all;
}

}  // namespace framework
