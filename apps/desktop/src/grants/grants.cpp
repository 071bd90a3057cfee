/*
 * Builds the tables that decide which page may call which command. The names in the dispatcher's
 * command table become a manifest, which joins the framework's manifests, and resolved() checks
 * the three built-in capabilities against that whole set. A server's pages take a second path:
 * their capability is made for one origin at run time, so it is no part of what resolved()
 * returns. The page lists below use the dispatcher's spelling of commands, and allow() turns them
 * into permission names.
 */
#include "grants/grants.h"

#include "dispatch/commands.h"
#include "framework/acl/manifests.h"

namespace grants {

namespace {

// Order and duplicates are kept, one permission for each command: "app_info" becomes
// "allow-app-info", with the stem's hyphens in place of underscores.
std::vector<std::string> allow(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back("allow-" + framework::permission_stem(c));
  return out;
}

// The first list is taken by value, so a shared constant such as kListen can be passed and stays
// as it was. Nothing is sorted or merged: the second list simply follows the first.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every grant here includes these two, so each page can subscribe to events; none of them lists a
// permission to emit. The list is filled during static initialisation, so the functions that read
// it must not be called from another file's static initialiser.
const std::vector<std::string> kListen = {"core:event:allow-listen", "core:event:allow-unlisten"};

}  // namespace

const std::vector<std::string>& app_commands() {
  // Filled once, on the first call, even if threads race for it; the returned reference stays good
  // until the program ends. The order is the table's own, as nothing is sorted here.
  static const std::vector<std::string> commands = [] {
    std::vector<std::string> names;
    for (const auto& c : desktop_main::kCommands) names.emplace_back(c.name);
    return names;
  }();
  return commands;
}

framework::acl::Manifest app_manifest() { return framework::command_manifest(app_commands()); }

framework::acl::Manifests manifests() {
  auto all = framework::framework_manifests();
  // Assigning by key would replace a framework manifest of the same name, so the app's entry
  // always wins.
  all[framework::acl::kAppManifest] = app_manifest();
  return all;
}

// These grants name web views and leave the windows empty, so a call is judged by the web view it
// comes from, whichever window holds that view.
std::vector<framework::acl::Capability> builtin_capabilities() {
  framework::acl::Capability main_page{
      .identifier = "main-page",
      .webviews = {"main"},
      .permissions = join(allow({"account_ombrels", "add_ombrel", "add_remembered", "app_info",
                                 "back_to_sign_in", "change_server", "close_screen", "confirm_link",
                                 "connect_server", "ombrels", "open_ombrel", "quit_app",
                                 "remote_terminals", "remove_ombrel", "screen_state", "show_ombrels",
                                 "sign_in_ombrel", "takeover_accept", "takeover_keep", "tick_ombrels",
                                 "try_again", "update_later", "update_restart", "update_retry",
                                 "update_state", "without_account"}),
                          join(kListen, {"core:window:default", "core:window:allow-start-dragging",
                                         "core:window:allow-minimize", "core:window:allow-toggle-maximize",
                                         "core:window:allow-close"})),
  };
  // Two web views share this one grant, so a command added here opens to both. It holds no window
  // permission: these pages can't drag, minimise or close their window through the framework.
  framework::acl::Capability terminal_page{
      .identifier = "terminal-page",
      .webviews = {"card-term", "drawer-term"},
      .permissions = join(allow({"drawer_ask",       "kept_ack",       "kept_attach",   "kept_carried",
                                 "kept_cell_px",     "kept_close",     "kept_copy",     "kept_detach",
                                 "kept_focus",       "kept_layout",    "kept_left",     "kept_link",
                                 "kept_mouse",       "kept_open",      "kept_order",    "kept_paste",
                                 "kept_place",       "kept_redraw",    "kept_remote",   "kept_remote_want",
                                 "kept_resize",      "kept_scroll",    "kept_select",   "kept_velsar",
                                 "kept_workspace_write", "kept_write", "term_ack",      "term_attach",
                                 "term_cell_px",     "term_copy",      "term_focus",    "term_leave",
                                 "term_link",        "term_mouse",     "term_open_link", "term_paste",
                                 "term_redraw",      "term_resize",    "term_scroll",   "term_select",
                                 "term_settings_get", "term_settings_set", "term_step_in", "term_write"}),
                          kListen),
  };
  // The update commands and app_info appear in the main page's grant too, and each grant needs its
  // own copy. Minimise and toggle-maximise are left out on purpose of the narrower list, and the
  // tests expect both to be refused here.
  framework::acl::Capability update_page{
      .identifier = "update-page",
      .webviews = {"update"},
      .permissions = join(allow({"app_info", "helper_move_now", "update_later", "update_restart",
                                 "update_retry", "update_state"}),
                          join(kListen, {"core:window:default", "core:window:allow-start-dragging",
                                         "core:window:allow-close"})),
  };
  // The order shows in the resolved table: for a command granted twice, such as app_info, the main
  // page's entry comes before the update page's.
  return {main_page, terminal_page, update_page};
}

// Worked out afresh on each call and not cached. A failure to resolve comes back as the error, so
// callers must test the result before using the table.
base::Result<framework::acl::Resolved> resolved() {
  return framework::acl::resolve(manifests(), builtin_capabilities());
}

// Order matters to the tests: two listen permissions and five window ones fill places 0 to 6, so
// the first app command, "allow-app-info", stands at 7. A new framework permission shifts that
// place.
const std::vector<std::string>& server_page_permissions() {
  static const std::vector<std::string> permissions = join(
      join(kListen, {"core:window:default", "core:window:allow-start-dragging", "core:window:allow-minimize",
                     "core:window:allow-toggle-maximize", "core:window:allow-close"}),
      allow({"app_info", "api_fetch", "api_fetch_cancel", "which_computer", "bar_ready", "bar_gone",
             "add_computer_start", "add_computer_wait", "open_meters_window", "meters_pin", "own_meters",
             "open_in_main", "open_new_window", "set_count", "page_tabs", "update_state", "update_restart",
             "update_later", "update_retry", "helper_note_seen", "log_page_error", "take_problems",
             "reveal_download", "card_term_show", "card_term_hide", "drawer_state", "drawer_set",
             "drawer_term_show", "drawer_term_hide", "drawer_workspace", "drawer_remote",
             "drawer_order_said", "voice_status", "voice_microphones", "voice_set", "voice_start",
             "voice_lines_start", "voice_lines_hear", "huddle_line_keep", "huddle_own_lines",
             "huddle_claude", "voice_stop", "voice_cancel", "voice_feed_start", "voice_feed",
             "voice_download", "voice_download_cancel", "voice_open_settings", "report_build",
             "caffeine_status", "caffeine_on", "caffeine_off", "ombrels", "open_ombrel", "add_ombrel",
             "say_orgs", "manage_ombrels", "say_ombrels", "take_to_remember"}));
  return permissions;
}

framework::acl::Capability server_page_capability(const std::string& identifier, const std::string& origin) {
  return framework::acl::Capability{
      .identifier = identifier,
      .local = false,  // bound to the server's origin: the app's own pages gain nothing from it
      .remote_urls = {origin + "/*"},
      .windows = {"main", "meters", "door", "page-*"},
      .permissions = server_page_permissions(),
  };
}

}  // namespace grants
