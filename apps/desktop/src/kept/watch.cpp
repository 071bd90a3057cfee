/*
 * A background thread goes over the keeper folder every five seconds and brings the saved layout
 * in line with the shells and card folders it finds. Each pass runs note_host, adopt and tidy in
 * that order. The layout is read and changed through with_saved in short steps, while probes, stat
 * calls and questions to a shell run between those steps. A shell that tidy finds busy is entered
 * in `left`, and kept_left later settles it on the drawer's answer, by moving it there or ending
 * it.
 */
#include "kept/watch.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "keeper/client.h"
#include "keeper/dir.h"
#include "kept/drawer.h"
#include "kept/folder.h"
#include "kept/host.h"
#include "kept/on_blocking.h"
#include "kept/place.h"
#include "kept/probe.h"
#include "kept/saved.h"
#include "kept/shells.h"
#include "kept/terms.h"

namespace kept {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr auto kPeriod = std::chrono::seconds(5);

// A backward search that begins at position 0 can match only at the start, so the rest of the
// string is not scanned.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string shown_in(const std::string& place) {
  if (place == kDrawer) return "the drawer";
  if (starts_with(place, "ombrel ")) return "another Ombrel's Terminals screen";
  return "its card";
}

// `ok` is false when the file cannot be opened or a read fails partway; the text may then be cut
// short and must not be used. An empty file is ok and gives an empty text.
std::string read_file(const fs::path& p, bool& ok) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  ok = f != nullptr;
  std::string out;
  if (!f) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ok = !std::ferror(f);
  std::fclose(f);
  return out;
}

// Only "not found" counts: a folder that cannot be looked at is present.
bool gone(const std::string& folder) {
  struct stat st;
  return ::stat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

// How a busy shell compares with its entry in `left`: New and Differs are saved and told to the
// pages, but only New is logged and opens the drawer.
enum class Was { New, Differs, Same };

// What the shell's host says it runs: a name, a running program without
// one, nothing (at its prompt), or no answer.
enum class Runs { Named, Unnamed, Prompt };
// Uses a control connection of its own for one call. If connecting, the call or the answer's shape
// fails, the result is Unnamed, so a shell that cannot be asked counts as busy and tidy does not
// end it. Prompt needs an answer object with neither a usable name nor a pid of 0 or more: a blank
// name with pid 41 gives Unnamed, a null pid and no name gives Prompt.
Runs ask_program(const app::App& app, std::uint32_t id, std::optional<std::string>& name) {
  auto conn = vsl_keeper::client::Conn::connect(socket_of(app, id), "control", "ombrel",
                                                [](vsl_keeper::client::Event) {});
  if (!conn) return Runs::Unnamed;
  auto answer = (*conn)->call(json{{"t", "program"}});
  (*conn)->detach();
  if (!answer || !answer->is_object()) return Runs::Unnamed;
  if (auto it = answer->find("name"); it != answer->end() && it->is_string()) {
    std::string trimmed(base::trim_space(it->get_ref<const std::string&>()));
    if (!trimmed.empty()) {
      name = trimmed;
      return Runs::Named;
    }
  }
  if (auto it = answer->find("pid"); it != answer->end() && it->is_number_integer() &&
                                     (it->is_number_unsigned() || it->get<std::int64_t>() >= 0))
    return Runs::Unnamed;
  return Runs::Prompt;
}

void loop(std::shared_ptr<app::App> app) {
  // Quitting is looked at only between passes, so the thread may sleep up to five seconds more. As
  // adopt goes before tidy, a shell adopted for a card whose folder is gone is dealt with in the
  // same pass.
  while (!app->quitting) {
    note_host(*app);
    if (adopt(*app)) tell_pages(*app);
    tidy(*app);
    std::this_thread::sleep_for(kPeriod);
  }
}

}  // namespace

// Takes what follows the last space: "card home notes" gives "notes". A card place with no second
// space, or with nothing after its last space, gives the fallback.
std::string card_name(const std::string& place, const std::string& fallback) {
  if (!starts_with(place, "card ")) return fallback;
  std::string rest = place.substr(5);
  auto space = rest.rfind(' ');
  if (space == std::string::npos || space + 1 == rest.size()) return fallback;
  return rest.substr(space + 1);
}

void watch_folders(const std::shared_ptr<app::App>& app) {
  try {
    // The thread is detached and never joined, so its own copy of the shared pointer keeps the app
    // alive until the loop ends.
    std::thread t([app] {
      pthread_setname_np(pthread_self(), "kept-folders");
      loop(app);
    });
    t.detach();
  } catch (const std::system_error& e) {
    std::cerr << "kept: the folder watch did not start: " << e.what() << "\n";
  }
}

bool adopt(const app::App& app) {
  auto folder = keeper_folder(app);
  auto known_now = [&] {
    return with_saved(app, [](Saved& s) {
      std::set<std::uint32_t> ids;
      for (const auto& [id, _] : s.owners) ids.insert(id);
      return ids;
    });
  };
  auto known = known_now();
  std::vector<std::uint32_t> ids;
  std::vector<fs::path> sockets;
  std::map<std::uint32_t, Record> records;
  for (auto id : vsl_keeper::dir::list(folder)) {
    if (known.contains(id)) continue;
    bool ok = false;
    auto text = read_file(folder / (std::to_string(id) + ".json"), ok);
    // An unreadable record, like a host that is not alive further down, is passed over without a
    // note, so the next pass tries that shell again.
    if (!ok) continue;
    auto record = read_record(text);
    if (!record) continue;
    records.emplace(id, std::move(*record));
    // `ids` and `sockets` grow together, because the loop below reads looks[i] as the answer for
    // ids[i].
    ids.push_back(id);
    sockets.push_back(socket_of(app, id));
  }
  // The hosts are looked at all at once and with no lock held, so that one
  // slow to answer holds up neither the others nor a start; what was seen is
  // then taken under the start lock, against the owners as they are by
  // then, so the app's own start is never taken for a shell started elsewhere.
  auto looks = probe_all(sockets);
  std::lock_guard one(starting());
  known = known_now();
  bool adopted = false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto id = ids[i];
    if (known.contains(id) || looks[i].is != Probed::Is::Alive) continue;
    const auto* record = &records.at(id);
    const auto& place = record->place;
    with_saved(app, [&](Saved& s) {
      // Only a card's folder is kept, since tidy goes by it. try_emplace leaves a folder already
      // saved for the card as it is.
      if (record->folder && place != kDrawer && !starts_with(place, "ombrel "))
        s.folders.try_emplace(place, *record->folder);
      s.owners.try_emplace(id, place);
    });
    app.log(fmt::format("kept: shell {} was started outside the app; shown in {}", id, shown_in(place)));
    adopted = true;
  }
  if (adopted) save(app);
  return adopted;
}

void tidy(const app::App& app) {
  auto folders = with_saved(app, [](Saved& s) {
    return std::vector<std::pair<std::string, std::string>>(s.folders.begin(), s.folders.end());
  });
  std::set<std::string> gone_cards;
  for (const auto& [card, folder] : folders)
    if (gone(folder)) gone_cards.insert(card);
  if (gone_cards.empty()) return;
  auto shells = with_saved(app, [&](Saved& s) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const auto& [id, place] : s.owners)
      if (gone_cards.contains(place)) out.emplace_back(id, place);
    return out;
  });
  bool changed = false, asked = false;
  for (const auto& [id, place] : shells) {
    auto look = look_shell(app, id);
    if (look.is == Probed::Is::Silent) continue;  // looked at again in the next pass
    if (look.is == Probed::Is::Gone) {
      app.log(ended_line(id, FoundEnded{look.words, fmt::format("{}'s folder is gone",
                                                                card_name(place, "a card"))}));
      with_saved(app, [&](Saved& s) {
        s.owners.erase(id);
        s.left.erase(id);
      });
      changed = true;
      continue;
    }
    std::optional<std::string> name;
    auto runs = ask_program(app, id, name);
    std::string card = card_name(place, "A card");
    if (runs == Runs::Prompt) {
      end_shell(app, id, fmt::format("{}'s folder is gone and it was at its prompt", card));
      changed = true;
      continue;
    }
    Left entry{card, name};
    Was was = with_saved(app, [&](Saved& s) {
      auto it = s.left.find(id);
      // The old entry is compared before it is replaced: a shell that went from "make" to "vim"
      // gives Differs, one still at "make" gives Same.
      Was before = it == s.left.end() ? Was::New : it->second == entry ? Was::Same : Was::Differs;
      s.left[id] = entry;
      return before;
    });
    if (was == Was::New) {
      app.log(fmt::format("kept: shell {} still runs a command after {}'s folder went; the drawer asks", id, card));
      changed = asked = true;
    } else if (was == Was::Differs) {
      changed = true;
    }
  }
  // This comes after the shells, so a card whose last owner was erased above loses its folder and
  // layout in the same pass. While an owner still names the card its folder stays, as the next
  // pass finds the shell through it.
  bool dropped = with_saved(app, [&](Saved& s) {
    bool any = false;
    for (const auto& card : gone_cards) {
      bool named = false;
      for (const auto& [id, place] : s.owners) named = named || place == card;
      if (named) continue;
      // The erase stands left of the `||` so that it still runs once `any` is true.
      any = s.folders.erase(card) > 0 || any;
      s.layouts.erase(card);
    }
    return any;
  });
  if (changed || dropped) {
    save(app);
    if (changed) tell_pages(app);
  }
  if (asked && !app.quitting) {
    bool full = with_saved(app, [](Saved& s) { return s.drawer.full; });
    set_drawer(app, true, full);
  }
}

void kept_left(const desktop_main::Caller& caller, app::App& app, std::uint32_t id, bool keep,
               desktop_main::Reply reply) {
  auto place = place_of(caller);
  if (!place) return reply.reject(place.error());
  if (*place != kDrawer) return reply.reject("Only the drawer may ask this.");
  // A shell without an entry in `left` is refused for both choices, so the drawer cannot end or
  // move just any shell by its id.
  bool waiting = with_saved(app, [&](Saved& s) { return s.left.contains(id); });
  if (!waiting) return reply.reject("That terminal is not waiting on you.");
  if (!keep) {
    // The helper's close may take up to its bound.
    return answer_on_blocking(app, std::move(reply), [&app, id]() -> base::Status {
      end_shell(app, id, "the person closed it from the drawer, after its card's folder went");
      tell_pages(app);
      return {};
    });
  }
  auto label = view_of(id);
  // A view other than the drawer's that still shows the shell is detached before the owner
  // changes.
  if (label && *label != kDrawerView) detach_one(*label, id);
  with_saved(app, [&](Saved& s) {
    s.left.erase(id);
    // With the drawer as owner the shell no longer counts to the gone card, so tidy does not ask
    // about it again and can drop the card once no other owner names it.
    s.owners[id] = kDrawer;
  });
  save(app);
  app.log(fmt::format("kept: shell {} moved to the drawer", id));
  tell_pages(app);
  desktop_main::wrap::answer(reply, base::Status{});
}

}  // namespace kept
