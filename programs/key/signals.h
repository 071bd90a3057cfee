#pragma once
// The six signals the gatekeeper relays to its helper.
#include <signal.h>

namespace key {

// SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1 and SIGUSR2.
sigset_t relayed_signals();
sigset_t no_signals();

}  // namespace key
