#pragma once
// An organisation that a server reported, kept per server in the preferences.
#include <string>

namespace prefs {

struct Org {
  std::string id;
  std::string name;
  friend bool operator==(const Org&, const Org&) = default;
};

}  // namespace prefs
