#pragma once
// The person's ways into the app's own update: the update window (its open
// flag lives in the update state, so the view carries the window's keys),
// the app menu's Check for Updates, and the tray's update item, whose words
// follow the state and which installs a ready update.
//
// The update module keeps the app at the version the chosen server names:
// the checks, what a release must pass before it is kept, its install, the
// process-wide state and its view, and these ways in.
// Tier: foundation — uses only other foundation modules.
#include <functional>
#include <string>

#include "base/result.h"
#include "update/host.h"

namespace update {


void show(const HostPtr& host);
// The update window went away (closed, or it could not be made).
void closed(const HostPtr& host);
// The app menu's Check for Updates.
void pressed(const HostPtr& host);
// The tray's update item: its words, and its choice.
std::string menu_words();
void menu_pressed(const HostPtr& host);
// The self-test's ready update.
void pretend_ready(const HostPtr& host, const std::string& version,
                   std::function<base::Status()> install);

}  // namespace update
