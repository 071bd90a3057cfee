/*
 * Gathers what the self-test knows of the running app into one JSON object and turns that object
 * into text. The small helpers each fetch one piece, from a keeper's answer, a page view, the log
 * or a folder, and put an error text, null, an empty string or an empty list where the piece is
 * not to be had. end_report calls them in a fixed order on the calling thread, which blocks for
 * the answers. The first piece waits for the helper to be brought up to date, so all later ones
 * describe the app after that.
 */
#include "selftest/report.h"

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "app/follow_app.h"
#include "base/utf8.h"
#include "framework/app.h"
#include "front/front.h"
#include "helper/state.h"
#include "prefs/home_files.h"
#include "windows/view_settings.h"

namespace selftest {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStatusWait = 5s;

// A failed request becomes an object with an "error" text, so one silent helper costs its own
// entry and not the report.
json status_of(const helper::Keeper& keeper) {
  auto reply = keeper.request({{"cmd", "status"}}, kStatusWait);
  if (!reply) return {{"error", reply.error()}};
  return *reply;
}

// `follow::ensure_current` for the chosen server, run on the blocking pool
// and waited for.
json ensure_current(const app::Shared& app) {
  auto done = std::make_shared<std::promise<base::Status>>();
  auto outcome = done->get_future();
  app->blocking([app, done] { done->set_value(app::ensure_current_helper(app)); });
  base::Status status;
  try {
    status = outcome.get();
  } catch (const std::future_error&) {  // the pool dropped the job: the app is ending
    status = base::fail("The app is ending.");
  }
  // Failure keeps its text beside "ok": false; success carries no "error" key.
  if (!status) return {{"error", status.error()}, {"ok", false}};
  return {{"ok", true}};
}

json others(const app::Shared& app) {
  auto list = app->others.get();
  json out = json::array();
  for (const auto& other : list) {
    // The helpers are asked one after the other, so the waits of silent ones add up: three can
    // take about 15 s.
    auto state = other.keeper.state();
    out.push_back({{"build", state.build ? json(*state.build) : json(nullptr)},
                   {"origin", other.origin},
                   {"routed", other.keeper.route().has_value()},
                   {"state", state.state},
                   {"statusReply", status_of(other.keeper)}});
  }
  return out;
}

// For "main" and "meters", each that has a page view: what `ask` answers.
template <class Ask>
json per_view(const app::App& app, Ask ask) {
  // A label without a view is left out, while a view that gave no answer is written as null, which
  // keeps the two cases apart in the report.
  json out = json::object();
  const auto& handle = app.handle();
  if (!handle) return out;
  for (const char* label : {"main", "meters"})
    if (auto view = handle->webview(label)) {
      auto answer = ask(*view);
      out[label] = answer ? json(*answer) : json(nullptr);
    }
  return out;
}

json main_window(const app::App& app) {
  const auto& handle = app.handle();
  auto window = handle ? handle->window("main") : std::nullopt;
  if (!window) return nullptr;
  auto visible = window->is_visible();
  auto minimised = window->is_minimized();
  return {{"minimised", minimised ? json(*minimised) : json(nullptr)},
          {"visible", visible ? json(*visible) : json(nullptr)}};
}

}  // namespace

std::string keeper_lines(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return "";
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // The whole log is checked at once: a single invalid byte gives "" even when the wanted lines
  // are sound.
  if (!base::utf8::valid(text)) return "";
  std::string out;
  std::istringstream lines(text);
  bool first = true;
  for (std::string line; std::getline(lines, line);) {
    // The file is read in binary, so a CRLF line still ends in "\r" here; "keeper: up\r" is kept
    // as "keeper: up".
    if (line.ends_with('\r')) line.pop_back();
    if (line.find("keeper:") == std::string::npos && line.find("follow:") == std::string::npos &&
        line.find("front:") == std::string::npos)
      continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

json folder_names(const std::filesystem::path& folder) {
  json out = json::array();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // The error_code forms keep a missing or unreadable folder from throwing. An error midway ends
  // the loop, and the names read until then stay.
  for (; !ec && it != end; it.increment(ec))
    out.push_back(base::utf8::sanitize(it->path().filename().string()));
  return out;
}

json entries_object(const Entries& entries) {
  json out = json::object();
  for (const auto& [key, value] : entries) out[key] = value;
  return out;
}

std::string indented(const json& report) {
  // Non-ASCII text is written as it is, and invalid UTF-8 is replaced, since dump would otherwise
  // throw and lose the report.
  return report.dump(2, ' ', false, json::error_handler_t::replace);
}

json end_report(const app::Shared& app, const std::optional<Hello>& hello, const Entries& entries) {
  json report = json::object();
  report["ensureCurrent"] = ensure_current(app);

  auto keeper = app->keeper.get();
  report["helperStatusReply"] = keeper ? status_of(*keeper) : json(nullptr);
  report["others"] = others(app);
  report["binCopies"] = folder_names(app->home() / "bin");
  report["rubberBandEdges"] = per_view(*app, windows::rubber_band_edges);
  report["microphoneNeedsFocus"] = per_view(*app, windows::microphone_needs_focus);

  auto origin = app->origin();
  report["server"] = origin ? json(*origin) : json(nullptr);
  report["capabilityAdded"] = app->server_page_taken.load();
  auto computer = prefs::read_computer(app->home());
  report["computerFromFile"] = computer ? json{{"name", computer->name}} : json(nullptr);
  // Null when the run never saw a helper state with a version; "helperNow" below is the state at
  // the end of the run.
  report["helperHello"] =
      hello ? json{{"ms", hello->ms}, {"state", helper::to_json(hello->state)}} : json(nullptr);
  report["helperNow"] = helper::to_json(app->helper_state());
  report["mainWindow"] = main_window(*app);
  // Parsing the dumped text rebuilds the view as this report's own JSON type, so its keys come out
  // sorted at every depth too.
  report["follow"] = json::parse(app->follow_view().dump());
  report["appLog"] = keeper_lines(app->log_file());
  json bars = json::array();
  for (const auto& label : app->bars_ready.get()) bars.push_back(label);
  report["barReady"] = bars;
  report["frontActive"] = app->front.get().has_value();
  report["frontFellBack"] = front::FALLBACK.load();
  report["firstRouted"] = keeper && keeper->route().has_value();
  report["term"] = entries_object(entries);
  return report;
}

}  // namespace selftest
