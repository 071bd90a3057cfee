/*
 * Gathers what the app knows about each held server into views and turns them into JSON.
 * Organisations come from up to three sources: the running helper's answer, the last answer kept
 * in this process, and the list that pages reported, which the preferences hold. Text from helpers
 * and pages is cut to fixed limits on its way in.
 */
#include "ombrels/list.h"

#include <chrono>

#include "app/app.h"
#include "app/lookups.h"
#include "ombrels/last_orgs.h"
#include "ombrels/old_first.h"

namespace ombrels {
namespace {

using namespace std::chrono_literals;

// The first `count` characters of UTF-8 `text`.
std::string first_chars(const std::string& text, std::size_t count) {
  // Bytes of the form 10xxxxxx continue a character, so the cut never splits one: two characters
  // of "aéb" are three bytes.
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

bool good_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  return true;
}

// The helper's answer to {"cmd": "orgs"}, when it is a list.
std::optional<std::vector<prefs::Org>> asked_orgs(const helper::Keeper& keeper) {
  auto answer = keeper.request({{"cmd", "orgs"}}, 5000ms);
  if (!answer || !answer->is_object()) return std::nullopt;
  // An answer without "ok" counts as a success; only an explicit false is refused.
  if (auto ok = answer->find("ok"); ok != answer->end() && *ok == false) return std::nullopt;
  auto orgs = answer->find("orgs");
  if (orgs == answer->end() || !orgs->is_array()) return std::nullopt;
  std::vector<prefs::Org> out;
  for (const auto& o : *orgs) {
    // The limit counts accepted entries, so malformed ones that are skipped use up no place.
    if (out.size() == kMaxOrgs) break;
    if (!o.is_object()) continue;
    auto id = o.find("id"), name = o.find("name");
    if (id == o.end() || name == o.end() || !id->is_string() || !name->is_string()) continue;
    out.push_back({id->get<std::string>(), first_chars(name->get<std::string>(), kMaxOrgName)});
  }
  return out;
}

nlohmann::ordered_json org_json(const prefs::Org& org) {
  nlohmann::ordered_json o;
  o["id"] = org.id;
  o["name"] = org.name;
  return o;
}

}  // namespace

nlohmann::ordered_json to_json(const OmbrelView& v) {
  nlohmann::ordered_json o;
  o["origin"] = v.origin;
  o["name"] = v.name;
  o["first"] = v.first;
  o["here"] = v.here;
  o["helper"] = v.helper;
  if (v.computer) {
    nlohmann::ordered_json c;
    c["id"] = v.computer->id;
    c["name"] = v.computer->name;
    o["computer"] = std::move(c);
  } else {
    o["computer"] = nullptr;
  }
  o["orgs"] = nlohmann::ordered_json::array();
  for (const auto& org : v.orgs) o["orgs"].push_back(org_json(org));
  o["signedIn"] = v.signed_in;
  o["working"] = v.working;
  o["folders"] = v.folders;
  return o;
}

// The state is read from the keeper again here, as it may have changed since the caller took the
// one it passed. The sign-in result still follows the caller's state.
std::pair<std::vector<prefs::Org>, bool> orgs_and_sign_in(
    const SeenOrgs& seen, const std::string& origin, const std::string& state,
    const std::optional<helper::Keeper>& keeper, bool ask) {
  std::vector<prefs::Org> seen_list;
  if (auto it = seen.find(origin); it != seen.end()) seen_list = it->second;
  std::vector<prefs::Org> fetched;
  if (ask && keeper) {
    const std::string now = keeper->state().state;
    if (now == "signed-out") {
      // After a sign-out the kept answer no longer holds and must not return when the helper is
      // next starting.
      last_orgs::erase(origin);
    } else if (auto asked = now == "running" ? asked_orgs(*keeper) : std::nullopt) {
      last_orgs::put(origin, *asked);
      fetched = std::move(*asked);
    } else {
      // A helper that is not running, or gave no usable answer, is covered by its last good one.
      fetched = last_orgs::get(origin);
    }
  }
  // A signed-out helper alone does not count as signed out: as long as a page has reported
  // organisations there, the person is taken as signed in.
  const bool signed_in = !(state == "signed-out" && seen_list.empty());
  // An empty answer also falls back to the reported list.
  return {fetched.empty() ? std::move(seen_list) : std::move(fetched), signed_in};
}

std::vector<OmbrelView> list(const app::App& app, bool ask) {
  const auto prefs = app.prefs().load();
  std::vector<OmbrelView> out;
  if (auto chosen = app.origin()) {
    OmbrelView v;
    v.origin = *chosen;
    auto file = app.server_file.get();
    v.name = file ? file->name : *chosen;
    v.helper = app.helper_state().state;
    auto keeper = app.keeper.get();
    std::tie(v.orgs, v.signed_in) = orgs_and_sign_in(prefs.seen_orgs, *chosen, v.helper, keeper, ask);
    v.working = keeper ? keeper->state().working : 0;
    v.computer = app.computer();
    v.folders = app::card_folders(app.first_home());
    v.first = true;
    out.push_back(std::move(v));
  }
  for (const auto& other : app.others.get()) {
    OmbrelView v;
    v.origin = other.origin;
    v.name = other.name;
    const auto state = other.keeper.state();
    v.helper = state.state;
    std::tie(v.orgs, v.signed_in) =
        orgs_and_sign_in(prefs.seen_orgs, other.origin, v.helper, other.keeper, ask);
    // The helper's own report wins; the record in its home fills in until there is one.
    v.computer = state.computer ? state.computer : prefs::read_computer(other.keeper.home());
    v.working = state.working;
    v.folders = app::card_folders(other.keeper.home());
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<OmbrelView> old_first_view(const app::App& app) {
  auto origin = old_first(app);
  if (!origin) return std::nullopt;
  OmbrelView v;
  v.origin = *origin;
  std::string_view name = *origin;
  if (auto at = name.find("://"); at != std::string_view::npos) {
    name.remove_prefix(at + 3);
    name = name.substr(0, name.find("://"));
  }
  v.name = std::string(name);
  v.helper = "old-sign-in";
  v.computer = prefs::read_computer(app.home());
  v.signed_in = true;
  v.folders = app::card_folders(app.home());
  return v;
}

// Entries with a bad id are dropped whole, while a long name is only shortened.
std::vector<prefs::Org> clean_orgs(const std::vector<prefs::Org>& orgs) {
  std::vector<prefs::Org> out;
  for (const auto& o : orgs) {
    if (out.size() == kMaxOrgs) break;
    if (good_id(o.id)) out.push_back({o.id, first_chars(o.name, kMaxOrgName)});
  }
  return out;
}

void seen(const app::App& app, const std::string& origin, const std::vector<prefs::Org>& orgs) {
  auto cleaned = clean_orgs(orgs);
  auto same = [&](const prefs::Prefs& p) {
    auto it = p.seen_orgs.find(origin);
    // A missing entry equals an empty list, so reporting no organisations for an unknown server
    // writes nothing.
    return it == p.seen_orgs.end() ? cleaned.empty() : it->second == cleaned;
  };
  if (same(app.prefs().load())) return;
  app.prefs().edit([&](prefs::Prefs& p) {
    if (cleaned.empty())
      p.seen_orgs.erase(origin);
    else
      p.seen_orgs[origin] = cleaned;
  });
}

}  // namespace ombrels
