#pragma once
// The process-wide card back end that sessions hand their cards to.
#include "protocol/session.h"

namespace tostary {

toast::protocol::Backend& backend();

}  // namespace tostary
