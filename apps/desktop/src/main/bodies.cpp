/*
 * Builds the table that ties each command name to the function that answers it, for the terminal,
 * window, account, voice and other modules of the app. Most functions are bound as their modules
 * declare them. A few pass through a small adapter here first, which checks the calling page's
 * origin or fits the arguments to what the module below takes. The table is filled in one go,
 * without conditions, and handed to the caller by value.
 */
#include "main/bodies.h"

#include "api/api.h"
#include "app_shell/commands.h"
#include "app_shell/screens.h"
#include "app_shell/update_commands.h"
#include "bridge/add_computer.h"
#include "bridge/app_info.h"
#include "bridge/guards.h"
#include "bridge/pages.h"
#include "bridge/remote_terminals.h"
#include "caffeine/caffeine.h"
#include "card_term/commands.h"
#include "dictate/commands.h"
#include "framework/app.h"
#include "huddle_lines/lines.h"
#include "huddle_link/commands.h"
#include "kept/drawer.h"
#include "kept/messages.h"
#include "kept/place_info.h"
#include "kept/shells.h"
#include "kept/terms.h"
#include "kept/view_commands.h"
#include "kept/watch.h"
#include "ombrels/commands.h"
#include "selftest/doc_view.h"
#include "sign_in/commands.h"
#include "takeover/commands.h"
#include "term_links/open.h"
#include "term_settings/term_settings.h"
#include "velsar/velsar.h"
#include "windows/downloads.h"
#include "windows/main_window.h"
#include "windows/page_windows.h"

namespace desktop_main {

namespace {

// Keep-awake answers server pages only. Its module lies below the bridge, so
// the page check goes in front of its bodies here.
template <auto Body>
struct AfterPageOrigin;
// Matches a function pointer and takes its return and argument types apart, so that `call` has the
// same signature as Body and can be bound in its place. The general template is only declared: a
// body that does not begin with the caller and the app fails to compile instead of being bound
// without the check.
template <class R, class... A, R (*Body)(const Caller&, app::App&, A...)>
struct AfterPageOrigin<Body> {
  static R call(const Caller& caller, app::App& app, A... args) {
    // A refused page gets the origin's error and Body does not run. The error is returned as
    // std::unexpected, so Body must return a result type that can hold one; a void body does not
    // compile here.
    if (auto origin = bridge::page_origin(caller, app); !origin)
      return std::unexpected(origin.error());
    // The arguments belong to this call and are not used again, so by-value ones such as strings
    // are moved on and not copied.
    return Body(caller, app, std::move(args)...);
  }
};

// Takes only the app, since the page check stands in front of it where it is bound.
// shared_from_this works only while a shared pointer owns the app, and otherwise throws.
void show_servers(app::App& app) { windows::show_ombrels(app.shared_from_this()); }

// A saved file is shown only to a page of the origin that saved it, on the
// person's click in that page (a sync command: this is the loop's thread).
base::Status reveal_saved(const Caller& caller, app::App& app, std::uint64_t id) {
  // The origin comes first for two reasons: a refused page returns before its click is taken, and
  // the origin is handed on below with the download's id.
  auto origin = bridge::page_origin(caller, app);
  if (!origin) return std::unexpected(origin.error());
  const auto& handle = app.handle();
  // Without an app handle, or when the calling webview is no longer found, there is no view and
  // the request counts as made without a click.
  auto view = handle ? handle->webview(caller.webview) : std::nullopt;
  // take_click may give no value; that is read as no click, so a doubt never turns into one. The
  // result is passed on even when false, which leaves the answer to reveal_download.
  const bool by_click = view && view->take_click().value_or(false);
  return windows::reveal_download(app.shared_from_this(), *origin, id, by_click);
}

}  // namespace

// Each owning module adds its commands here as it lands, one bind line per
// command: b.bind<"kept_write", &kept::kept_write>();
Bodies bodies() {
  // The quoted name is what a command is called by, and it need not equal the function's name:
  // "own_meters" goes to own_meters_command. Renaming a function is therefore free, but changing a
  // quoted name breaks whoever calls it.
  Bodies b;
  b.bind<"screen_state", &app_shell::screen_state>();
  b.bind<"quit_app", &app_shell::quit_app>();
  b.bind<"close_screen", &app_shell::close_screen>();
  b.bind<"try_again", &app_shell::try_again>();
  // The kept_ and drawer_ commands come from several headers of the kept module, and kept_velsar
  // from a module of its own.
  b.bind<"kept_attach", &kept::kept_attach>();
  b.bind<"kept_detach", &kept::kept_detach>();
  b.bind<"kept_open", &kept::kept_open>();
  b.bind<"kept_close", &kept::kept_close>();
  b.bind<"kept_place", &kept::kept_place>();
  // The bound functions differ in shape: kept_write returns a Status, kept_copy a result with a
  // value, kept_focus and kept_ack nothing.
  b.bind<"kept_write", &kept::kept_write>();
  b.bind<"kept_resize", &kept::kept_resize>();
  b.bind<"kept_mouse", &kept::kept_mouse>();
  b.bind<"kept_scroll", &kept::kept_scroll>();
  b.bind<"kept_select", &kept::kept_select>();
  b.bind<"kept_copy", &kept::kept_copy>();
  b.bind<"kept_paste", &kept::kept_paste>();
  b.bind<"kept_link", &kept::kept_link>();
  b.bind<"kept_focus", &kept::kept_focus>();
  b.bind<"kept_redraw", &kept::kept_redraw>();
  b.bind<"kept_ack", &kept::kept_ack>();
  b.bind<"kept_cell_px", &kept::kept_cell_px>();
  b.bind<"drawer_set", &kept::drawer_set>();
  b.bind<"drawer_state", &kept::drawer_state>();
  b.bind<"drawer_ask", &kept::drawer_ask>();
  b.bind<"drawer_term_show", &kept::drawer_term_show>();
  b.bind<"drawer_term_hide", &kept::drawer_term_hide>();
  b.bind<"drawer_remote", &kept::drawer_remote>();
  b.bind<"drawer_workspace", &kept::drawer_workspace>();
  b.bind<"drawer_order_said", &kept::drawer_order_said>();
  b.bind<"kept_order", &kept::kept_order>();
  b.bind<"kept_remote", &kept::kept_remote>();
  b.bind<"kept_remote_want", &kept::kept_remote_want>();
  b.bind<"kept_carried", &kept::kept_carried>();
  b.bind<"kept_layout", &kept::kept_layout>();
  b.bind<"kept_workspace_write", &kept::kept_workspace_write>();
  // This one returns nothing and answers through the Reply it is given, because ending a shell can
  // take long and is answered from a blocking thread.
  b.bind<"kept_left", &kept::kept_left>();
  b.bind<"kept_velsar", &velsar::kept_velsar>();
  b.bind<"api_fetch", &api::api_fetch>();
  b.bind<"api_fetch_cancel", &api::api_fetch_cancel>();
  b.bind<"app_info", &bridge::app_info>();
  b.bind<"bar_gone", &bridge::bar_gone>();
  b.bind<"bar_ready", &bridge::bar_ready>();
  b.bind<"helper_note_seen", &bridge::helper_note_seen>();
  b.bind<"log_page_error", &bridge::log_page_error>();
  b.bind<"meters_pin", &windows::meters_pin>();
  b.bind<"open_in_main", &windows::open_in_main>();
  b.bind<"open_meters_window", &windows::open_meters_window>();
  b.bind<"open_new_window", &windows::open_new_window>();
  b.bind<"report_build", &windows::report_build>();
  b.bind<"page_tabs", &bridge::page_tabs>();
  b.bind<"set_count", &bridge::set_count>();
  b.bind<"take_problems", &bridge::take_problems>();
  b.bind<"which_computer", &bridge::which_computer>();
  // Bound through AfterPageOrigin, since the keep-awake functions do not ask for the page's origin
  // themselves. Binding one of them directly would compile as well but leave out the check.
  b.bind<"caffeine_on", &AfterPageOrigin<&caffeine::caffeine_on>::call>();
  b.bind<"caffeine_off", &AfterPageOrigin<&caffeine::caffeine_off>::call>();
  b.bind<"caffeine_status", &AfterPageOrigin<&caffeine::caffeine_status>::call>();
  b.bind<"card_term_show", &card_term::card_term_show>();
  b.bind<"card_term_hide", &card_term::card_term_hide>();
  // Many term_ names repeat a kept_ name, such as term_write and kept_write, but lead to
  // card_term's own functions. Nothing here compares the name with the function, so a mixed-up
  // prefix can go unnoticed when the signatures agree.
  b.bind<"term_attach", &card_term::term_attach>();
  b.bind<"term_resize", &card_term::term_resize>();
  b.bind<"term_cell_px", &card_term::term_cell_px>();
  b.bind<"term_write", &card_term::term_write>();
  b.bind<"term_paste", &card_term::term_paste>();
  b.bind<"term_mouse", &card_term::term_mouse>();
  b.bind<"term_scroll", &card_term::term_scroll>();
  b.bind<"term_select", &card_term::term_select>();
  b.bind<"term_copy", &card_term::term_copy>();
  b.bind<"term_link", &card_term::term_link>();
  b.bind<"term_focus", &card_term::term_focus>();
  b.bind<"term_redraw", &card_term::term_redraw>();
  b.bind<"term_ack", &card_term::term_ack>();
  b.bind<"term_step_in", &card_term::term_step_in>();
  b.bind<"term_leave", &card_term::term_leave>();
  // From here the prefix no longer tells the module: opening a link belongs to term_links and the
  // settings to term_settings.
  b.bind<"term_open_link", &term_links::term_open_link>();
  b.bind<"term_settings_get", &term_settings::term_settings_get>();
  b.bind<"term_settings_set", &term_settings::term_settings_set>();
  b.bind<"update_state", &app_shell::update_state>();
  b.bind<"update_later", &app_shell::update_later>();
  b.bind<"update_retry", &app_shell::update_retry>();
  b.bind<"update_restart", &app_shell::update_restart>();
  b.bind<"helper_move_now", &app_shell::helper_move_now>();
  // show_servers has no caller to check, so check_then puts page_origin in front of it.
  // AfterPageOrigin does not fit, as it needs a body that takes the caller and returns a result.
  b.bind<"open_ombrels", &check_then<&bridge::page_origin, &show_servers>>();
  // Bound to the adapter above and not to windows::reveal_download, which wants the origin and the
  // click already worked out.
  b.bind<"reveal_download", &reveal_saved>();
  b.bind<"ombrels", &ombrels::ombrels>();
  // bodies takes no argument, so this name is in the table even for an entry point that never runs
  // the self-test.
  b.bind<"self_test_doc_view", &selftest::self_test_doc_view>();
  b.bind<"remove_ombrel", &ombrels::remove_ombrel>();
  b.bind<"takeover_accept", &takeover::takeover_accept>();
  b.bind<"takeover_keep", &takeover::takeover_keep>();
  b.bind<"take_to_remember", &sign_in::take_to_remember>();
  b.bind<"add_remembered", &sign_in::add_remembered>();
  b.bind<"tick_ombrels", &sign_in::tick_ombrels>();
  b.bind<"add_ombrel", &app_shell::add_ombrel>();
  b.bind<"open_ombrel", &app_shell::open_ombrel>();
  b.bind<"say_ombrels", &app_shell::say_ombrels>();
  b.bind<"confirm_link", &app_shell::confirm_link>();
  b.bind<"connect_server", &app_shell::connect_server>();
  // Not the same as "open_ombrels" above: this goes straight to app_shell, without the page check
  // that is bound in front of the other.
  b.bind<"show_ombrels", &app_shell::show_ombrels>();
  b.bind<"change_server", &app_shell::change_server>();
  b.bind<"manage_ombrels", &app_shell::manage_ombrels>();
  b.bind<"sign_in_ombrel", &app_shell::sign_in_ombrel>();
  b.bind<"account_ombrels", &app_shell::account_ombrels>();
  b.bind<"back_to_sign_in", &app_shell::back_to_sign_in>();
  b.bind<"without_account", &app_shell::without_account>();
  b.bind<"say_orgs", &app_shell::say_orgs>();
  b.bind<"add_computer_start", &bridge::add_computer_start>();
  b.bind<"add_computer_wait", &bridge::add_computer_wait>();
  b.bind<"remote_terminals", &bridge::remote_terminals>();
  b.bind<"voice_status", &dictate::voice_status>();
  b.bind<"voice_set", &dictate::voice_set>();
  b.bind<"voice_microphones", &dictate::voice_microphones>();
  b.bind<"voice_start", &dictate::voice_start>();
  b.bind<"voice_lines_start", &dictate::voice_lines_start>();
  b.bind<"voice_feed_start", &dictate::voice_feed_start>();
  b.bind<"voice_feed", &dictate::voice_feed>();
  b.bind<"voice_lines_hear", &dictate::voice_lines_hear>();
  b.bind<"voice_stop", &dictate::voice_stop>();
  b.bind<"voice_cancel", &dictate::voice_cancel>();
  b.bind<"voice_download", &dictate::voice_download>();
  b.bind<"voice_download_cancel", &dictate::voice_download_cancel>();
  b.bind<"voice_open_settings", &dictate::voice_open_settings>();
  b.bind<"huddle_claude", &huddle_link::huddle_claude>();
  b.bind<"huddle_line_keep", &huddle_lines::huddle_line_keep>();
  b.bind<"huddle_own_lines", &huddle_lines::huddle_own_lines>();
  // The function carries a suffix that the command name leaves out.
  b.bind<"own_meters", &huddle_link::own_meters_command>();
  return b;
}

}  // namespace desktop_main
