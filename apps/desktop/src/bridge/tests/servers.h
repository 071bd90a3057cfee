#pragma once
// The servers the bridge tests hold: the chosen one and one more.
#include <string>

namespace bridge {

inline const std::string kChosen = "https://a.example";
inline const std::string kHeld = "http://127.0.0.1:8080";

}  // namespace bridge
