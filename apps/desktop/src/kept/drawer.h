#pragma once
// The drawer: the web view "drawer-term" laid as a child of the main window
// over the part of the server's page that the page gives it, showing the
// app's terminal page. The server's page opens, closes and widens it, tells
// where it lies and which holes must stay visible, and takes the view away;
// the app keeps its state (open and full, in the layout record; the place in
// memory), makes, moves, cuts, shows, hides and closes the view, and tells
// both pages of each change.
//
// Locks: the layout record's, the place's and the remote settings' are each
// held only for a copy; only the one-at-a-time lock of show and hide is held
// across the view's work.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/result.h"
#include "kept/drawer_state.h"
#include "dispatch/args.h"
#include "dispatch/call.h"

namespace kept {

using desktop_main::Caller;

// The origin the calling page acts for: the page in the web view "main" of
// the window "main", as the bridge's page check finds it; otherwise a refusal.
base::Result<std::string> from_server_page(const Caller& caller, const app::App& app);

// Stores the drawer's state; when it changed, saves it, tells both pages
// and, when the drawer closed, closes the view (any thread).
void set_drawer(const app::App& app, bool open, bool full);
// Forgets the drawer's place and remote settings, tells the main page the
// drawer wants no remote terminal, lets go of the drawer's kept views and
// closes its view. The stored state stays.
void close_drawer_view(const app::App& app);
// The set of kept shells changed: both terminal pages hear of it.
void tell_pages(const app::App& app);
// Lets go of every attached kept view and closes the drawer's view; the
// shells keep running. `reason` goes into the log line.
void let_go(const app::App& app, const std::string& reason);
// Makes or moves, cuts and shows the drawer's view from the stored place.
void place(const app::App& app);
bool window_in_front(const app::App& app);

// Every number finite and in [-100000, 100000), width and height not negative.
bool usable(const Rect& r);
// The view's holes from the page's: the first 16 usable ones cut to the
// clip, each kept when at least 1 point wide and high, in the view's points.
std::vector<Rect> view_holes(const Rect& clip, const std::vector<Rect>& holes);

// The next show gives the view the focus, when the main window is in front.
extern std::atomic<bool> FOCUS_ON_SHOW;

// The remote-panes settings the server's page last handed over.
void set_remote(nlohmann::json remote);
std::optional<nlohmann::json> remote();

// Every event of the kept terminals leaves through here: to the window or
// web view `target`. Tests may watch them, in the order they are sent.
void emit(const app::App& app, const std::string& target, const std::string& event,
          const nlohmann::json& payload);
using EventTap = std::function<void(const std::string& target, const std::string& event,
                                    const nlohmann::json& payload)>;
void tap_events_for_tests(EventTap tap);

// Page commands.
base::Status drawer_set(const Caller& caller, app::App& app, std::optional<bool> open,
                        std::optional<bool> full);
base::Result<nlohmann::json> drawer_state(const Caller& caller, app::App& app);
base::Result<nlohmann::json> drawer_ask(const Caller& caller, app::App& app, const std::string& what);
base::Status drawer_term_show(const Caller& caller, app::App& app, desktop_main::Rect area,
                              desktop_main::Rect clip,
                              std::optional<std::vector<desktop_main::Rect>> holes);
base::Status drawer_term_hide(const Caller& caller, app::App& app);

}  // namespace kept
