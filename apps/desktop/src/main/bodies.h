#pragma once
// The bodies of the page commands, each bound to its name in the command
// table. A command whose body is not bound here is not taken by the
// dispatcher, so the framework answers "Command {} not found" for it.
#include "dispatch/dispatcher.h"

namespace desktop_main {

Bodies bodies();

}  // namespace desktop_main
