#pragma once
// The servers list that the servers screen and server pages show: every
// server this app holds, with its helper's state, this computer's record,
// the person's organisations there and whether the person is signed in.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/keeper.h"
#include "prefs/home_files.h"
#include "prefs/org.h"

namespace app {
class App;
}

namespace ombrels {

struct OmbrelView {
  std::string origin;
  std::string name;
  bool first = false;  // the chosen server
  bool here = false;   // the server of the server page that asked
  std::string helper;  // the helper's state word, or "old-sign-in"
  std::optional<prefs::Computer> computer;
  std::vector<prefs::Org> orgs;
  bool signed_in = false;
  std::uint32_t working = 0;
  std::uint32_t folders = 0;
  friend bool operator==(const OmbrelView&, const OmbrelView&) = default;
};

// The keys in the order pages read them.
nlohmann::ordered_json to_json(const OmbrelView& view);

inline constexpr std::size_t kMaxOrgs = 100;
inline constexpr std::size_t kMaxOrgName = 200;

using SeenOrgs = std::map<std::string, std::vector<prefs::Org>>;

// A server's organisations and whether the person counts as signed in there:
// with `ask`, a running helper is asked for its list (5 s at most).
std::pair<std::vector<prefs::Org>, bool> orgs_and_sign_in(
    const SeenOrgs& seen, const std::string& origin, const std::string& state,
    const std::optional<helper::Keeper>& keeper, bool ask);

// The chosen server, then each held server in the order held.
std::vector<OmbrelView> list(const app::App& app, bool ask);
// The old first server's entry, when there is one.
std::optional<OmbrelView> old_first_view(const app::App& app);

// Keeps the organisations a page says it showed for `origin`, cleaned; writes
// the preferences only when that changes what they hold.
void seen(const app::App& app, const std::string& origin, const std::vector<prefs::Org>& orgs);
// The organisations `seen` keeps: ids of 1 to 64 letters, digits and "-",
// names cut to 200 characters, at most 100.
std::vector<prefs::Org> clean_orgs(const std::vector<prefs::Org>& orgs);

}  // namespace ombrels
