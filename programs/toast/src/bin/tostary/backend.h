#pragma once
// The process-wide card back end that sessions hand their cards to.
#include "protocol/session.h"

namespace tostary {

// On the main thread, before the input thread starts: chooses the back end.
// The cards go to the engine and are drawn in windows; without a display
// every card is refused as not shown.
void install_backend();
// Installs another back end in its place (the test build's); it lives as long
// as the process.
void use_backend(toast::protocol::Backend* backend);
toast::protocol::Backend& backend();

}  // namespace tostary
