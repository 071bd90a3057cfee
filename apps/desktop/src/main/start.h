#pragma once
// The desktop app's start-up: it finds the Ombrel home, reads its one
// switch, assembles the framework with its plug-ins and the app's hooks,
// builds the application context on a thread with a large stack and hands
// the main thread to the event loop for the rest of the process.
//
// `self_test` is the self-test switch: the shipped program passes it off,
// and only the self-test's own test program passes it on.
//
// The main module is the app's entry: this start-up, the set-up step, the
// bodies bound to the page-command table, the dispatcher behind the
// framework's page calls and the run events.
// Tier: program — uses only the self-test and the modules of every tier below.

namespace desktop_main {

int start(int argc, char** argv, bool self_test);

}  // namespace desktop_main
