#pragma once
// The process-wide card back end that sessions hand their cards to.
#include "protocol/session.h"

namespace tostary {

// On the main thread, before the input thread starts: chooses the back end.
// TOSTARY_RECORD selects the recording back end; otherwise the cards go to the
// engine, drawn in windows when a display is there and into an image when not.
void install_backend();
toast::protocol::Backend& backend();

}  // namespace tostary
