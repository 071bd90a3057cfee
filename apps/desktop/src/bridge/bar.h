#pragma once
// The title-bar facts of a page window, as pages read them under "bar" in
// their app facts: the room the page's own title bar leaves at its left for
// the window's buttons, and where those buttons are. The buttons sit at the
// right of the window's own title bar above the page (whoever draws it), so
// the page leaves no room and draws no buttons.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace bridge {

struct Bar {
  std::uint32_t inset = 0;
  std::string buttons = "system-right";

  nlohmann::ordered_json to_json() const { return {{"inset", inset}, {"buttons", buttons}}; }
};

}  // namespace bridge
