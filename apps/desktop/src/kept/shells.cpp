/*
 * Starts kept shells through a helper program and ends them, keeping the saved record of owners in
 * step. A start passes from the page command to the blocking pool, where a JSON request is built
 * from settings and environment, handed to the helper, and the id it answers is recorded. An end
 * asks the helper first and the shell's host second, then clears the shell's facts, view and
 * record. A look probes the socket and tidies up after a host that is gone. Starts run one at a
 * time under `starting()`.
 */
#include "kept/shells.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "applog/applog.h"
#include "base/utf8.h"
#include "keeper/client.h"
#include "keeper/dir.h"
#include "kept/folder.h"
#include "kept/helper_run.h"
#include "kept/host.h"
#include "kept/neighbours.h"
#include "kept/on_blocking.h"
#include "kept/place.h"
#include "kept/saved.h"
#include "kept/terms.h"
#include "settings/launch.h"
#include "settings/normalize.h"

namespace kept {

using nlohmann::json;
namespace fs = std::filesystem;

std::mutex& starting() {
  static std::mutex m;
  return m;
}

namespace {

// A variable that is unset or not valid UTF-8 becomes null, so its name still reaches the helper.
// Invalid bytes must stop here, because nlohmann::json throws when it writes such a string out.
json own_value(const std::string& name) {
  auto v = own_env(name.c_str());
  if (!v || !base::utf8::valid(*v)) return nullptr;
  return *v;
}

void remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

base::Result<json> start_request(const app::App& app, const std::string& place, std::uint16_t cols,
                                  std::uint16_t rows, std::optional<std::string>& origin) {
  json settings = terminal_settings();
  auto launch = vsl_settings::profile_launch(settings);
  std::uint8_t cursor = vsl_settings::cursor_code(settings);

  json at;
  bool drawer = place == kDrawer;
  if (drawer) {
    at = "home";
    origin = app.origin();
  } else {
    auto card = shown_card();
    if (!card) return base::fail("No card terminal is open.");
    // The place was worked out before this ran on the blocking pool, and another card may be shown
    // by now. Without the check the shell would start for one card and be recorded under another.
    if (card_place(card->origin, card->card) != place) return base::fail("The card changed.");
    at = json{{"card", card->card}};
    origin = card->origin;
  }

  // The names come from the program's environment but the values from the app's own. A name that
  // occurs twice still gives one key, since the second assignment replaces the first.
  std::vector<std::string> names;
  if (auto program = term_program(app, origin))
    for (const auto& [name, value] : program->env) names.push_back(name);
  names.push_back("OMBREL_KEEPER_DIR");
  names.push_back("OMBREL_VELSAR_HOST");
  json env = json::object();
  for (const auto& n : names) env[n] = own_value(n);
  // Set after the loop, so that a NO_COLOR among the names cannot bring the app's own value back.
  env["NO_COLOR"] = nullptr;
  // The app's views have no input bar: the shell keeps the person's prompt
  // and leaves keys typed while a command runs in the terminal's input,
  // where they wait in order for the shell or the program. A host reads the
  // flag from its configuration; the variable tells the shell itself, for a
  // helper that passes only the environment on.
  env["VSL_KEEP_PROMPT"] = "1";

  // nlohmann::json keeps an object's keys in order, so the request's keys
  // and its env's are written alphabetically.
  json request{{"at", at},
               {"cols", cols},
               {"cursor", cursor},
               {"env", env},
               {"keep_prompt", true},
               {"kind", "shell"},
               {"place", place},
               {"rows", rows},
               {"version", "ombrel " + app.version()}};
  // A card's request leaves both keys out, while a drawer profile that lacks one sends it as null.
  if (drawer) {
    request["command"] = launch.args ? json(*launch.args) : json(nullptr);
    request["cwd"] = launch.cwd ? json(*launch.cwd) : json(nullptr);
  }
  return request;
}

base::Result<std::uint32_t> start(const app::App& app, const std::string& place, std::uint16_t cols,
                                  std::uint16_t rows) {
  // Covers the wait for the helper too, so a second start waits until the first is recorded or has
  // failed.
  std::lock_guard one(starting());
  auto host = host_program();
  if (!host) return base::fail("No Velsar here keeps shells.");
  if (auto ok = vsl_keeper::dir::ensure(keeper_folder(app)); !ok) return base::fail(ok.error().text);
  std::optional<std::string> origin;
  auto request = start_request(app, place, cols, rows, origin);
  if (!request) return std::unexpected(request.error());
  auto answer = run_term(app, origin, {"start"}, *request, *host);
  if (!answer) return std::unexpected(answer.error());
  const json* id = answer->is_object() && answer->contains("id") ? &(*answer)["id"] : nullptr;
  // The range is checked in 64 bits before the cast: 4294967296 would otherwise narrow to 0. A
  // negative number, a fraction or text is refused by its type.
  if (!id || !id->is_number_unsigned() || id->get<std::uint64_t>() < 1 ||
      id->get<std::uint64_t>() > 0xFFFFFFFFull)
    return base::fail("The helper gave no shell.");
  auto shell = static_cast<std::uint32_t>(id->get<std::uint64_t>());
  std::optional<std::string> folder;
  if (place != kDrawer && answer->contains("folder") && (*answer)["folder"].is_string())
    folder = (*answer)["folder"].get<std::string>();
  with_saved(app, [&](Saved& s) {
    s.owners[shell] = place;
    if (folder) s.folders[place] = *folder;
  });
  save(app);
  app.log(fmt::format("kept: shell {} started by the helper ({})", shell,
                      place == kDrawer ? "the drawer" : "a card"));
  return shell;
}

void end_shell(const app::App& app, std::uint32_t id, const std::string& why) {
  // Marked before the close goes out, as the exit may reach the view's connection while the helper
  // still runs, and `on_event` would then log the shell as ended by itself. Without a view no
  // event would come to take the mark away.
  if (view_of(id)) closing_add(id);
  auto answer = run_term(app, app.origin(), {"close", std::to_string(id)}, std::nullopt, std::nullopt);
  std::string closer;
  // Only an answer whose `closed` is true settles it; a failed helper or one that found no such
  // shell leads to the control connection.
  bool ask_host = true;
  if (!answer) {
    app.log(fmt::format("kept: the helper did not close shell {} ({}); the app closes it", id,
                        applog::outside(answer.error())));
  } else if (answer->is_object() && answer->value("closed", json(nullptr)) == json(true)) {
    closer = "the helper";
    ask_host = false;
  } else {
    app.log(fmt::format("kept: the helper found no shell {} to close; the app looks once more", id));
  }
  if (ask_host) {
    auto conn = vsl_keeper::client::Conn::connect(socket_of(app, id), "control", "ombrel",
                                                  [](vsl_keeper::client::Event) {});
    // A failed connection is taken as a host already gone, and the clean-up below still runs.
    if (!conn) {
      closer = "no one: its host was already gone";
    } else {
      (void)(*conn)->send(json{{"t", "close"}});
      (*conn)->detach();
      closer = "the app";
    }
  }
  app.log(ended_line(id, Closed{why, closer}));
  remove_file(keeper_folder(app) / (std::to_string(id) + ".json"));
  // Looked up afresh, because the view may have detached or been replaced while the helper ran.
  if (auto label = view_of(id)) detach_one(*label, id);
  with_saved(app, [&](Saved& s) {
    s.owners.erase(id);
    s.left.erase(id);
  });
  save(app);
}

namespace {

// A gone host's socket, log and facts, which nothing removes otherwise.
void remove_leftovers(const app::App& app, std::uint32_t id, const Probed& look) {
  // A host that still listens needs its socket file: with the file gone, no later connection could
  // find it.
  if (!look.unheard) return;
  for (const char* ext : {".sock", ".log", ".json"})
    remove_file(keeper_folder(app) / (std::to_string(id) + ext));
}

}  // namespace

Probed look_shell(const app::App& app, std::uint32_t id) {
  Probed look = probe(socket_of(app, id));
  remove_leftovers(app, id, look);
  return look;
}

std::vector<Probed> look_shells(const app::App& app, const std::vector<std::uint32_t>& ids) {
  std::vector<fs::path> sockets;
  for (auto id : ids) sockets.push_back(socket_of(app, id));
  auto looks = probe_all(sockets);
  // Paired by index, which relies on `probe_all` giving one look per socket in the order asked.
  for (std::size_t i = 0; i < ids.size(); ++i) remove_leftovers(app, ids[i], looks[i]);
  return looks;
}

void kept_open(const desktop_main::Caller& caller, app::App& app, std::uint16_t cols,
               std::uint16_t rows, desktop_main::Reply reply) {
  auto place = place_of(caller);
  if (!place) return reply.reject(place.error());
  if (auto why = available()) return reply.reject(*why);
  // Sizes out of range are corrected, not refused: 0 by 1000 becomes 10 by 300.
  cols = std::clamp<std::uint16_t>(cols, 10, 500);
  rows = std::clamp<std::uint16_t>(rows, 4, 300);
  answer_on_blocking(app, std::move(reply), [&app, place = *place, cols, rows] {
    return start(app, place, cols, rows);
  });
}

void kept_close(const desktop_main::Caller& caller, app::App& app, std::uint32_t id,
                desktop_main::Reply reply) {
  auto place = place_of(caller);
  if (!place) return reply.reject(place.error());
  // Ownership is settled before any work is queued, so a page cannot end another place's shell.
  if (auto mine = owned(app, *place, id); !mine) return reply.reject(mine.error());
  // The helper's close may take up to its bound.
  answer_on_blocking(app, std::move(reply), [&app, id]() -> base::Status {
    end_shell(app, id, "the person closed its pane or tab");
    return {};
  });
}

}  // namespace kept
