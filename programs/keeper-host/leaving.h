#pragma once
// How the keeper host leaves when it is ended from outside.

namespace vsl_keeper_host::leaving {

// SIGTERM and SIGINT (a log-out, an end by hand) still end the host by that
// signal, but first the start-up folders its shell was given are removed:
// the shell outlives the host only to end on the closed terminal.
void remove_shell_folders_on_signals();

// From a signal handler that has said why the host ends: hands SIGTERM or
// SIGINT on to the thread that removes the folders and then ends the host by
// it. False when no such thread runs; the caller then ends the host itself.
bool pass_on(int number);

}  // namespace vsl_keeper_host::leaving
