#pragma once
// The two builds the follow tests meet: the one shipped with the app and
// the newer one a server runs.
#include <string>

namespace follow {

inline const std::string kShipped = "0.1.2065 (2026-11-01, 1111111)";
inline const std::string kServer = "0.1.2070 (2026-12-08, abcdef1)";

}  // namespace follow
