#include "kept/outlet.h"

#include "base/json.h"

namespace kept {

void Outlet::frame(const std::string& bytes) const {
  try {
    frames_.send_bytes(bytes);
  } catch (...) {
  }
}

void Outlet::message(const nlohmann::json& message) const {
  try {
    msgs_.send(nlohmann::json(base::compact(message)));
  } catch (...) {
  }
}

}  // namespace kept
