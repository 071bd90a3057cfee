#pragma once
// How the keeper host leaves when it is ended from outside.

namespace vsl_keeper_host::leaving {

// SIGTERM and SIGINT (a log-out, an end by hand) still end the host by that
// signal, but first the start-up folders its shell was given are removed:
// the shell outlives the host only to end on the closed terminal.
void remove_shell_folders_on_signals();

}  // namespace vsl_keeper_host::leaving
