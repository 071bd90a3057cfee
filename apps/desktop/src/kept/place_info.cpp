/*
 * Builds the JSON a terminal page draws itself from, and tidies the saved record on the way.
 * kept_place settles the caller's place, then place_info runs as blocking work: it looks at the
 * place's shells, drops the ended ones from the owners, and adds layout, card, drawer and
 * availability. The saved record is read in short with_saved steps, with the slow host looks and
 * helper runs between them, so it may change from one step to the next.
 */
#include "kept/place_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "kept/helper_run.h"
#include "kept/drawer_state.h"
#include "kept/host.h"
#include "kept/neighbours.h"
#include "kept/on_blocking.h"
#include "kept/place.h"
#include "kept/saved.h"
#include "kept/shells.h"
#include "kept/terms.h"

namespace kept {

using nlohmann::json;

namespace {

// Accepts facts that are null or not an object, so a look without a hello needs no case of its
// own.
json text_or_null(const json& facts, const char* key) {
  return facts.is_object() && facts.contains(key) && facts[key].is_string() ? facts[key]
                                                                            : json(nullptr);
}

// In nlohmann json an unsigned number also counts as an integer, so the first test takes signed
// values only. Unsigned ones pass up to INT64_MAX: 9223372036854775807 is kept,
// 9223372036854775808 gives null.
json started_of(const json& facts) {
  if (!facts.is_object() || !facts.contains("started")) return nullptr;
  const json& s = facts["started"];
  if (s.is_number_integer() && !s.is_number_unsigned()) return s;
  if (s.is_number_unsigned() && s.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) return s;
  return nullptr;
}

// The helper's words for a card's folder: `<helper…> folder <card>`.
std::optional<std::string> ask_folder(const app::App& app, const ShownCard& card) {
  // A failed lookup, no helper and a helper with an empty program name all end the same way: no
  // folder is learned.
  auto given = helper_program(app, card.origin);
  if (!given || !*given || (*given)->program.empty()) return std::nullopt;
  auto ran = run_to_end(**given, {"folder", card.card}, {}, std::nullopt);
  if (!ran || !ran->success) return std::nullopt;
  std::error_code ec;
  // The output is sanitized before use because the folder ends up in JSON text, and nlohmann's
  // dump throws on invalid UTF-8. The directory test uses the sanitized text, so what is stored is
  // a path that was found to exist in that form.
  std::string folder = trimmed(base::utf8::sanitize(ran->out));
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

}  // namespace

json place_info(const app::App& app, const std::string& place) {
  bool drawer = place == kDrawer;
  // The ids are copied out so that the record's lock is free while the hosts are looked at.
  std::vector<std::uint32_t> ids = with_saved(app, [&](Saved& s) {
    std::vector<std::uint32_t> out;
    for (const auto& [id, owner] : s.owners)
      if (owner == place) out.push_back(id);
    return out;
  });
  // The owners are in an unordered map; sorting lists the shells by id on every call.
  std::sort(ids.begin(), ids.end());

  json shells = json::array();
  std::vector<std::uint32_t> gone;
  auto looks = look_shells(app, ids);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto id = ids[i];
    const Probed& look = looks[i];
    if (look.is == Probed::Is::Gone) {
      app.log(ended_line(id, FoundEnded{look.words, drawer ? "the drawer" : "a card"}));
      gone.push_back(id);
      continue;
    }
    // A host that has not answered keeps its place: it is not taken for
    // ended, and nothing is opened in its stead.
    if (look.is == Probed::Is::Silent)
      app.log(fmt::format("kept: shell {} {}; kept in {}", id, look.words,
                          drawer ? "the drawer" : "its card"));
    // A silent look from probe has a null hello, so the page still gets the shell's id, with
    // title, cwd and started null.
    const json& facts = look.hello;
    shells.push_back(json{{"id", id},
                          {"title", text_or_null(facts, "title")},
                          {"cwd", text_or_null(facts, "cwd")},
                          {"started", started_of(facts)}});
  }
  // The ended shells are erased in one step after the loop. The save comes after with_saved has
  // returned, since both take the same lock.
  if (!gone.empty()) {
    with_saved(app, [&](Saved& s) {
      for (auto id : gone) s.owners.erase(id);
    });
    save(app);
  }

  json layout = with_saved(app, [&](Saved& s) {
    auto it = s.layouts.find(place);
    return it == s.layouts.end() ? json(nullptr) : it->second;
  });

  json card = nullptr;
  if (!drawer)
    if (auto shown = shown_card()) card = shown->card;

  // The helper is asked only while the place has shells and no folder stored, so one success
  // settles it for later calls. The shown card is compared with the place again because another
  // card may have been opened since the place was worked out, and its folder would be stored under
  // the wrong name.
  if (!drawer && !shells.empty() &&
      !with_saved(app, [&](Saved& s) { return s.folders.contains(place); }))
    if (auto shown = shown_card(); shown && card_place(shown->origin, shown->card) == place)
      if (auto folder = ask_folder(app, *shown)) {
        with_saved(app, [&](Saved& s) { s.folders[place] = *folder; });
        save(app);
      }

  json left = json::array(), workspace = nullptr, carried = json::array();
  if (drawer) {
    auto entries = with_saved(app, [&](Saved& s) {
      std::vector<std::pair<std::uint32_t, Left>> out(s.left.begin(), s.left.end());
      return out;
    });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [id, l] : entries)
      left.push_back(json{{"id", id}, {"card", l.card}, {"program", l.program ? json(*l.program) : json(nullptr)}});
    workspace = with_saved(app, [&](Saved& s) { return s.workspace ? *s.workspace : json(nullptr); });
    // This changes the copy that with_saved returned, so "live" does not get into the layout file.
    if (workspace.is_object()) workspace["live"] = LIVE.load();
    carried = with_saved(app, [&](Saved& s) { return json(s.carried); });
  }

  // Shells start through the helper: without one the place says so rather
  // than offering a new terminal that cannot start.
  auto unavailable = available();
  // The first reason found stands: the helper is looked up only when available() had no complaint.
  // The drawer uses the app's own origin, a card the origin of the card shown.
  if (!unavailable) {
    std::optional<std::string> origin = app.origin();
    if (!drawer)
      if (auto shown = shown_card()) origin = shown->origin;
    if (auto program = term_program(app, origin); !program) unavailable = program.error();
  }
  auto d = with_saved(app, [&](Saved& s) { return s.drawer; });
  json clip = nullptr;
  if (drawer)
    if (auto a = area()) clip = json{{"area", rect_json(a->area)}, {"clip", rect_json(a->clip)}};

  return json{{"kind", drawer ? "drawer" : "card"},
              {"card", card},
              {"shells", shells},
              {"layout", layout},
              {"unavailable", unavailable ? json(*unavailable) : json(nullptr)},
              {"drawer", json{{"open", d.open}, {"full", d.full}}},
              {"left", left},
              {"workspace", workspace},
              {"carried", carried},
              {"clip", clip}};
}

// The place is settled before the work is handed over, and a refused caller is answered at once.
// The work takes its own copy of the place but only a reference to the app, which must outlive it.
void kept_place(const desktop_main::Caller& caller, app::App& app, desktop_main::Reply reply) {
  auto place = place_of(caller);
  if (!place) return reply.reject(place.error());
  // The place's shells are looked at over their hosts' sockets.
  answer_on_blocking(app, std::move(reply), [&app, place = *place]() -> base::Result<json> {
    return place_info(app, place);
  });
}

}  // namespace kept
