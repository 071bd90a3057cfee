#include "bin/tostary/backend.h"

#include "bin/tostary/recording.h"

namespace tostary {

toast::protocol::Backend& backend() {
  // Made on first use and never destroyed: callback threads may outlive main.
  static auto* b = new Recording();
  return *b;
}

}  // namespace tostary
