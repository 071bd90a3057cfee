/*
 * Works with a background service that is itself a front door. beside_service asks the service's
 * socket whether it is there. If so, the app's own door stops and the other servers get service
 * keepers; if not, a door may be started beside the service. service_helper reads from front.json
 * how the service runs a server's helper, and move_list and remove_from_list edit ombrels.json,
 * the list of servers, one writer at a time.
 */
#include "front/service.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "front/peer.h"
#include "identity/homes.h"
#include "ombrels/socket.h"
#include "server/reach.h"

namespace front {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kMaxAnswer = 1 << 20;
constexpr std::size_t kMaxFile = 16 << 20;
constexpr std::uint64_t kFreshMs = 15000;
constexpr std::uint32_t kSlots = 16;
constexpr std::chrono::seconds kRefreshTimeout{900};

// One writer of `ombrels.json` at a time in this process, so that two
// read-change-writes never undo each other's change.
std::mutex& list_writer() {
  static std::mutex mutex;
  return mutex;
}

std::string trim(std::string_view text) {
  const auto space = " \t\r\n\f\v";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(space);
  return std::string(text.substr(begin, end - begin + 1));
}

// A missing, oversized, unreadable or malformed file all give nullopt, so callers cannot tell
// these apart.
std::optional<nlohmann::json> read_json(const std::filesystem::path& path) {
  auto text = base::read_file(path, kMaxFile);
  if (!text) return std::nullopt;
  auto parsed = base::parse_json(*text, path.filename().string());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

base::Status write_list(const std::filesystem::path& home, const nlohmann::json& document) {
  return base::write_whole(home / "ombrels.json", base::pretty(document) + "\n");
}

// The limit holds for each read or write, not for a whole exchange. For example, 3500 ms becomes 3
// seconds and 500000 microseconds.
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void log_service_list(const app::App& app, const base::Result<bool>& moved, std::size_t count) {
  if (!moved)
    app.log(fmt::format("front: could not write the front door's list: {}", moved.error()));
  else if (*moved)
    app.log(fmt::format("front: the app's {} Ombrel(s) beside ~/.ombrel are on the list the "
                        "background service's front door reads",
                        count));
}

}  // namespace

std::filesystem::path socket_for(const std::filesystem::path& home) {
  return ombrels::helper_socket(home);
}

// Sends the question and reads until the other side closes the connection, so the service must
// close it after answering. A failed connection, a time-out, a malformed answer or one over
// kMaxAnswer all count as no.
bool ask_service(const std::filesystem::path& socket, std::chrono::milliseconds timeout) {
  auto fd = connect_own(socket);
  if (!fd) return false;
  set_timeouts(*fd, timeout);
  bool ok = base::write_all(*fd, kQuestion);
  std::string answer;
  while (ok) {
    char buf[4096];
    ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;  // the time-out, or a broken connection
    // Zero is the normal end of the answer and leaves ok true.
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.size() > kMaxAnswer) ok = false;
  }
  ::close(*fd);
  if (!ok) return false;
  auto parsed = base::parse_json(trim(answer), "The background service's answer");
  if (!parsed || !parsed->is_object()) return false;
  auto it = parsed->find("ok");
  // The value must be the JSON boolean true; the number 1 or the text "true" does not count.
  return it != parsed->end() && *it == true;
}

// Blocks its thread while it asks again and again, so it belongs on one that may wait.
void beside_service(const app::Shared& app) {
  if (FALLBACK) return;
  if (!BY_SERVICE) {
    const auto socket = socket_for(app->home() / "front");
    const auto started = std::chrono::steady_clock::now();
    while (!ask_service(socket, timing().question_timeout)) {
      // The limit is checked after a failed question, so it can be passed: with the default times,
      // questions that each time out after 3 seconds end at 3, 6.5 and 10 seconds, and the third
      // one gives up.
      if (std::chrono::steady_clock::now() - started >= timing().question_give_up) {
        // A door beside the service is worth starting when it has something to keep: another
        // server saved or held, or a chosen one held beside.
        const bool others = !app->prefs().load().others.empty() || !app->others.get().empty();
        if (others || app->held_beside) start_as(app, true);
        return;
      }
      std::this_thread::sleep_for(timing().question_pause);
    }
  }
  // Set before the app's own door stops, so that ensure does not start a new one in the meantime.
  BY_SERVICE = true;
  if (app->front.get()) stop(app);
  const auto list = app_list(*app);
  log_service_list(*app, move_list(app->home(), list.pairs, list.first), list.pairs.size());
  // The keepers so far went through the app's door or ran helpers themselves; from here on the
  // service runs them and the app just follows.
  app->others.with([&](std::vector<app::Other>& others) {
    for (auto& o : others) o.keeper = service_keeper(app, o.origin);
  });
  app->log(
      "front: the background service is a front door and keeps every Ombrel's helper; the app "
      "starts none");
}

// Finds one server's entry in the service's status file. The errors tell apart a status not
// written yet, one too old, a server not kept yet and a helper that is stopped, and the time is
// passed in so that the age can be tested.
base::Result<ServiceHelper> service_helper(const std::filesystem::path& folder, bool first,
                                           const std::string& origin, std::uint64_t now_ms) {
  const auto document = read_json(folder / "front.json");
  if (!document) return base::fail(kNoStatusYet);
  bool answered;
  auto at = document->is_object() ? document->find("at") : document->end();
  if (document->is_object() && at != document->end() && at->is_number_unsigned()) {
    const auto when = at->get<std::uint64_t>();
    // With now_ms at 100000, a status from 90000 is fresh and one from 80000 is too old. A time in
    // the future counts as age 0, which also avoids an unsigned wrap.
    answered = (when > now_ms ? 0 : now_ms - when) <= kFreshMs;
  } else {
    // Without a usable time the status is treated as written at 0, so with a normal clock it is
    // too old.
    answered = now_ms <= kFreshMs;
  }
  if (!answered) return base::fail(kServiceSilent);
  const nlohmann::json* list = nullptr;
  if (document->is_object())
    if (auto it = document->find("ombrels"); it != document->end() && it->is_array() && !it->empty())
      list = &*it;
  if (!list) return base::fail(kNotKeptYet);
  const nlohmann::json* entry = nullptr;
  for (const auto& e : *list) {
    if (!e.is_object()) continue;
    auto is_text = [&](const char* key, const std::string& text) {
      auto it = e.find(key);
      return it != e.end() && it->is_string() && *it == text;
    };
    // The first server is found by the fixed key "first"; another one by its origin, in either key
    // or web.
    if (first ? is_text("key", "first") : (is_text("key", origin) || is_text("web", origin))) {
      entry = &e;
      break;
    }
  }
  if (!entry) return base::fail(kNotKeptYet);
  ServiceHelper found;
  if (auto h = entry->find("home"); h != entry->end() && h->is_string() && !h->get<std::string>().empty())
    found.home = h->get<std::string>();
  // The program wins over the command, and both come before the stopped state, so an entry that
  // names a program is returned even when its helper is stopped.
  if (auto p = entry->find("program");
      p != entry->end() && p->is_string() && !p->get<std::string>().empty()) {
    found.command = {p->get<std::string>()};
    return found;
  }
  if (auto c = entry->find("command"); c != entry->end() && c->is_array()) {
    std::vector<std::string> texts;
    bool empty_text = false;
    for (const auto& t : *c) {
      if (!t.is_string()) continue;
      texts.push_back(t.get<std::string>());
      empty_text = empty_text || texts.back().empty();
    }
    // One empty text spoils the whole command: ["a", ""] is not used.
    if (!texts.empty() && !empty_text) {
      found.command = std::move(texts);
      return found;
    }
  }
  if (auto h = entry->find("helper"); h != entry->end() && h->is_object())
    if (auto s = h->find("state"); s != h->end() && *s == "stopped")
      return base::fail(kServiceStopped);
  // The entry exists but names no program yet, so the command stays empty and the caller must
  // check for that.
  return found;
}

base::Result<ServiceHelper> service_helper(const std::filesystem::path& folder, bool first,
                                           const std::string& origin) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which becomes 0 instead of a huge unsigned
  // number.
  return service_helper(folder, first, origin, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

helper::Keeper service_keeper(const app::Shared& app, const std::string& origin) {
  return helper::Keeper::service(identity::home_for(app->home(), origin), app->log_file(),
                                 routed_event(app, origin), app->clock());
}

base::Status add_for_service(const app::App& app) {
  const auto list = app_list(app);
  auto moved = move_list(app.home(), list.pairs, list.first);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

// Adds the servers that are missing from ombrels.json and leaves existing entries as they are,
// with their names and slots. True means the file was written, false that nothing had to change.
// The lock covers the whole read, change and write.
base::Result<bool> move_list(const std::filesystem::path& home,
                             const std::vector<std::pair<std::string, std::string>>& list,
                             const std::optional<std::string>& first) {
  std::lock_guard one(list_writer());
  const nlohmann::json fresh = {{"ombrel", 1}, {"others", nlohmann::json::array()}};
  bool changed = false;
  nlohmann::json document;
  if (auto read = read_json(home / "ombrels.json")) {
    document = read->is_object() ? std::move(*read) : fresh;
  } else {
    document = fresh;
    // Counts as a change, so that the file gets written even when the list is empty.
    changed = true;
  }
  if (!document["others"].is_array()) document["others"] = nlohmann::json::array();
  nlohmann::json entries = document["others"];

  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& [typed, name] = list[i];
    auto origin = server::origin_of(typed);
    if (!origin) continue;
    // The first server has its own place at the front door and must not appear among the others as
    // well.
    if (first && *origin == *first) continue;
    bool listed = false;
    // Worked out anew for each server, because an entry added in the last round has taken a slot.
    std::vector<bool> used(kSlots, false);
    std::size_t in_use = 0;
    for (const auto& e : entries) {
      if (!e.is_object()) continue;
      if (auto web = e.find("web"); web != e.end() && web->is_string() && *web == *origin)
        listed = true;
      if (auto slot = e.find("slot"); slot != e.end() && slot->is_number_unsigned()) {
        const auto s = slot->get<std::uint64_t>();
        // Slots of 16 and above are ignored, and a slot that two entries share is counted once, so
        // in_use is the number of distinct slots taken.
        if (s < kSlots && !used[s]) used[s] = true, ++in_use;
      }
    }
    if (listed || in_use == kSlots) continue;
    std::uint32_t slot = 0;
    // A server prefers the slot of its place in the list: the third gets 2 if that is free. With 0
    // and 2 taken it gets 1, the lowest free one. The search ends because a full list was skipped
    // above.
    if (i < kSlots && !used[i]) {
      slot = static_cast<std::uint32_t>(i);
    } else {
      while (used[slot]) ++slot;
    }
    const bool blank = trim(name).empty();
    entries.push_back({{"web", *origin}, {"name", blank ? *origin : name}, {"slot", slot}});
    changed = true;
  }
  if (!changed) return false;
  document["ombrel"] = 1;
  document["others"] = std::move(entries);
  if (auto made = base::make_private_folder(home); !made) return std::unexpected(made.error());
  if (auto written = write_list(home, document); !written) return std::unexpected(written.error());
  return true;
}

// Removes each entry whose web is exactly this origin. A missing or unusable file, or an origin
// that is not listed, gives false without a write and is not an error.
base::Result<bool> remove_from_list(const std::filesystem::path& home, const std::string& origin) {
  std::lock_guard one(list_writer());
  auto document = read_json(home / "ombrels.json");
  if (!document || !document->is_object()) return false;
  auto others = document->find("others");
  if (others == document->end() || !others->is_array()) return false;
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& e : *others) {
    const bool named = e.is_object() && e.contains("web") && e["web"].is_string() &&
                       e["web"] == origin;
    if (!named) kept.push_back(e);
  }
  if (kept.size() == others->size()) return false;
  *others = std::move(kept);
  if (auto written = write_list(home, *document); !written) return std::unexpected(written.error());
  return true;
}

// Asks the running door to refresh the first server and ignores the answer; without a door it
// returns at once. With wait, the calling thread blocks until the request ends, which
// kRefreshTimeout allows to take 15 minutes.
void refresh_first(const app::Shared& app, const std::optional<std::string>& origin, bool wait) {
  auto door = app->front.get();
  if (!door) return;
  nlohmann::json request = {{"cmd", "refresh"}, {"ombrel", app->first_key()}};
  if (origin) request["web"] = *origin;
  std::promise<void> done;
  auto finished = done.get_future();
  // The task owns the promise, which can be moved but not copied. If the task were dropped without
  // running, destroying the promise would still release the waiting caller.
  app->blocking([door = *door, request, done = std::move(done)]() mutable {
    (void)door.request(request, kRefreshTimeout);
    done.set_value();
  });
  if (wait) finished.wait();
}

}  // namespace front
