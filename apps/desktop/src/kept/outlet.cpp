/*
 * Passes frames and messages on to their channels and turns any exception into false or silence.
 */
#include "kept/outlet.h"

#include "base/json.h"

namespace kept {

bool Outlet::frame(const std::string& bytes) const {
  try {
    return frames_.send_bytes(bytes);
  } catch (...) {
    return false;
  }
}

void Outlet::message(const nlohmann::json& message) const {
  try {
    msgs_.send(nlohmann::json(base::compact(message)));
  } catch (...) {
  }
}

}  // namespace kept
