#pragma once
// What happens to a fetched and verified update: installed at once by
// itself (no card is working, or the helper is older than the server), left
// to the person, or installed at quit; and the install itself, which brings
// the app's work down in a fixed order, runs the pending job and restarts,
// or records the failure and brings the work back.
#include <functional>
#include <string>

#include "base/result.h"
#include "update/host.h"
#include "update/status.h"

namespace update {

// After a check fetched an update.
void decide(const HostPtr& host);
// Starts the one install of the pending update on a thread of its own;
// success when one started or one is under way already.
base::Status install_now(const HostPtr& host);
// The install run; on success the app restarts. When the new program does
// not start, or ends before it has settled (it fails soon after its window
// shows), the earlier installation is put back and the run ends as a failed
// install: the app goes on, in sight again, its helper started again and
// its drawer as it was.
void put_in(const HostPtr& host, Pending pending);
// At quit: installs an update the person left for later, after waiting for
// an install run under way. Never to be cut short: a swap stopped half-way
// would leave no app to start.
void install_at_quit(const HostPtr& host);
// At quit, after `install_at_quit`: stops the helpers and dictation.
void stop_helpers(const HostPtr& host);
// Both, in that order.
void stop_everything(const HostPtr& host);
// After each new state of the chosen server's helper.
void helper_changed(const HostPtr& host, const HelperFacts& state);

}  // namespace update
