// The questions start-up and the page bridge ask of the preferences together
// with a helper home.
#include <algorithm>

#include "identity/homes.h"
#include "prefs/home_files.h"
#include "prefs/prefs.h"

namespace prefs {

bool Prefs::first_held_beside(const std::filesystem::path& first_home) const {
  if (!server) return false;
  if (first_beside) return true;
  bool held = std::any_of(others.begin(), others.end(),
                          [&](const OtherOmbrel& o) { return o.origin == *server; });
  if (!held) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(identity::home_for(first_home, *server) / "machine.json",
                                          ec);
}

bool Prefs::came_by_mistake(std::string_view origin, const std::filesystem::path& home) const {
  return server && *server == origin && others.empty() && !account &&
         !seen_orgs.contains(std::string(origin)) && !read_computer(home);
}

}  // namespace prefs
