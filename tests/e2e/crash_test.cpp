// The real ombrel-desktop killed with SIGKILL at random moments while a
// server's page keeps it saving: the person's settings (the organisations
// the page reports), the kept terminals' layout (the workspace the page hands
// over) and the windows' frames (the meters window opened and closed). After
// every kill both files parse and hold the last state saved or the one being
// saved, the next start reads them without setting either aside, and it
// leaves none of the temporary files the killed saves left behind.
//
// The page reports "saving" before each change and "saved" once the app has
// answered, and waits for each report to be taken, so the test knows which
// state was last saved and which one may have been in flight.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/server/server.h"
#include "tests/support/app_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using app_runs::slurp;
using app_runs::wait_until;

// Each kill waits for a start that saves, so the run stays near a minute.
constexpr int kKills = 50;

const char* const kAppFile =
    R"({"ombrel":1,"name":"Churn","web":"/","api":"/api","anonKey":"churn","app":{}})";

const char* const kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Churn</title></head>
<body><div id="root"><p>Saving in a loop.</p></div><script src="/churn.js"></script></body></html>)";

// Each page load is a run with a name of its own; each turn saves the mark
// "<run>-<turn>" as an organisation's name and in the workspace, and every
// few turns asks for the meters window, whose page closes it again (which
// saves the frames).
const char* const kScript = R"JS(
(async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  while (!window.__FRAMEWORK__) await pause(10);
  const call = (cmd, args) => window.__FRAMEWORK__.invoke(cmd, args);
  const report = (what, value) => fetch('/report', {
    method: 'POST', body: JSON.stringify({ what, value }) });
  const run = Math.random().toString(36).slice(2, 10);
  const pad = 'x'.repeat(200000);  // a save long enough to be cut short now and then
  await report('start', run);
  for (let turn = 1; ; turn++) {
    const mark = run + '-' + turn;
    await report('saving', mark);
    try {
      await call('say_orgs', { orgs: [{ id: 'churn', name: mark }] });
      await call('drawer_workspace', { workspace: {
        version: turn, here: 'churn-here', layout: { tabs: [] }, terminals: [], computers: [],
        places: [], mark, pad } });
      if (turn % 4 === 1) call('open_meters_window').catch(() => {});
    } catch (e) {
      await report('refused', String(e));
      return;
    }
    await report('saved', mark);
  }
})();
)JS";

const char* const kMeters = R"(<!doctype html><html><head><meta charset="utf-8"><title>Meters</title></head>
<body><div id="root">Meters</div><script>
(async () => {
  while (!window.__FRAMEWORK__) await new Promise((r) => setTimeout(r, 10));
  window.__FRAMEWORK__.invoke('plugin:window|close', {});
})();
</script></body></html>)";

// What the page reported, in order.
struct Reports {
  std::mutex mu;
  std::vector<json> lines;
  std::vector<json> all() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// The run of a report line: the mark up to its dash, or a start's value.
std::string run_of(const json& line) {
  const auto value = line.value("value", "");
  return line["what"] == "start" ? value : value.substr(0, value.find('-'));
}

// The temporary files that writes of `file` leave while they run.
std::set<fs::path> temporaries(const fs::path& file) {
  std::set<fs::path> found;
  const std::string head = "." + file.filename().string() + ".";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(file.parent_path(), ec))
    if (e.path().filename().string().starts_with(head)) found.insert(e.path());
  return found;
}

// Files set aside because a start could not read them.
std::vector<fs::path> set_aside(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().find(".unread") != std::string::npos) found.push_back(e.path());
  return found;
}

bool frame_or_null(const json& v) {
  if (v.is_null()) return true;
  if (!v.is_object() || v.size() != 4) return false;
  for (const char* k : {"x", "y", "width", "height"})
    if (!v.contains(k) || !v[k].is_number() || !std::isfinite(v[k].get<double>())) return false;
  return true;
}

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = std::getenv("OMBREL_BUILD_DIR");
    root = app_runs::lay_out(build, "crash", "ombrel-desktop", env);
    server.serve("/ombrel-app.json", kAppFile, 200, "application/json");
    server.serve("/", kPage, 200, "text/html");
    server.serve("/churn.js", kScript, 200, "text/javascript");
    server.serve("/meters", kMeters, 200, "text/html");
    server.on_post("/report", [this](const std::string& body) {
      auto line = json::parse(body, nullptr, false);
      std::lock_guard lock(reports.mu);
      reports.lines.push_back(line);
    });
    std::ofstream(prefs()) << json{{"server", server.origin()}}.dump();
  }
  void TearDown() override {
    if (app > 0) {
      kill(app, SIGKILL);
      waitpid(app, nullptr, 0);
    }
    if (!HasFailure()) fs::remove_all(root);
  }

  fs::path prefs() const { return root / "data" / "prefs.json"; }
  fs::path layout() const { return root / "data" / "keeper" / "ombrel.json"; }
  fs::path log() const { return root / "data" / "ombrel-app.log"; }

  void start_app() {
    app = app_runs::spawn({(root / "bin" / "ombrel-desktop").string()}, env, root / "app.out");
    ASSERT_GT(app, 0);
  }

  // Waits for a report `what` of a run that is none of `seen`, and returns its run.
  std::optional<std::string> new_run(const std::set<std::string>& seen, const std::string& what) {
    std::optional<std::string> found;
    wait_until([&] {
      for (const auto& line : reports.all())
        if (line["what"] == what && !seen.contains(run_of(line))) found = run_of(line);
      return found.has_value();
    });
    return found;
  }

  // The marks a file may hold once `run` is cut short: the last one this
  // run saved (or, before its first, what the file held after the last
  // kill) and the one it was saving, if any.
  std::set<std::string> allowed(const std::string& run, const std::string& before) {
    std::string saved = before;
    std::optional<std::string> saving;
    for (const auto& line : reports.all()) {
      if (run_of(line) != run) continue;
      const auto value = line.value("value", "");
      if (line["what"] == "saving") saving = value;
      if (line["what"] == "saved") saved = value, saving.reset();
    }
    std::set<std::string> marks{saved};
    if (saving) marks.insert(*saving);
    return marks;
  }

  // The mark prefs.json holds ("" for none), once its record is checked.
  std::string prefs_mark(int kill) {
    auto p = json::parse(slurp(prefs()), nullptr, false);
    EXPECT_TRUE(p.is_object()) << "kill " << kill << ": prefs.json: " << slurp(prefs());
    if (!p.is_object()) return "?";
    EXPECT_EQ(p.size(), 16u) << "kill " << kill;
    EXPECT_TRUE(frame_or_null(p["mainFrame"])) << p["mainFrame"];
    EXPECT_TRUE(frame_or_null(p["meters"]["frame"])) << p["meters"];
    const auto& orgs = p["seenOrgs"];
    if (!orgs.contains(server.origin())) return "";
    return orgs[server.origin()][0]["name"].get<std::string>();
  }
  // The mark ombrel.json holds ("" for none), once its record is checked.
  std::string layout_mark(int kill) {
    if (!fs::exists(layout())) return "";
    auto l = json::parse(slurp(layout()), nullptr, false);
    EXPECT_TRUE(l.is_object()) << "kill " << kill << ": ombrel.json does not parse";
    if (!l.is_object()) return "?";
    EXPECT_EQ(l.size(), 7u) << "kill " << kill;
    return l["workspace"].is_object() ? l["workspace"].value("mark", "") : "";
  }

  std::vector<std::string> refusals() {
    std::vector<std::string> found;
    for (const auto& line : reports.all())
      if (line["what"] == "refused") found.push_back(line.dump());
    return found;
  }

  fs::path root;
  std::map<std::string, std::string> env;
  fakes::Server server{fakes::Server::Scheme::Http};
  Reports reports;
  pid_t app = -1;
};

TEST_F(Crash, KilledWhileSavingTheAppKeepsTheLastSavedStateOrTheOneInFlightAndTidiesUp) {
  const auto seed = std::random_device{}();
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 120);

  std::set<std::string> runs;
  std::set<fs::path> left_by_kill;
  std::string in_prefs, in_layout;  // the marks the files held after the last kill
  int kills = 0, cut_short = 0;
  std::chrono::milliseconds slowest{0};
  while (kills < kKills) {
    const auto began = std::chrono::steady_clock::now();
    start_app();
    // Once the run has saved, its start has read both files and removed
    // what the last kill left; a temporary file of this run's own may stand
    // there now, but those were named before it started.
    auto run = new_run(runs, "saved");
    ASSERT_TRUE(run) << "kill " << kills << ": no new run of the page saved\n"
                     << ::testing::PrintToString(refusals()) << slurp(log());
    runs.insert(*run);
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - began));
    for (const auto& p : left_by_kill)
      EXPECT_FALSE(fs::exists(p)) << "kill " << kills << ": " << p << " was left by the kill before";
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ASSERT_EQ(kill(app, SIGKILL), 0);
    ASSERT_EQ(app_runs::wait_exit(app, 10s), 128 + SIGKILL);
    app = -1;
    ++kills;
    const auto prefs_may = allowed(*run, in_prefs), layout_may = allowed(*run, in_layout);
    in_prefs = prefs_mark(kills);
    in_layout = layout_mark(kills);
    EXPECT_TRUE(prefs_may.contains(in_prefs))
        << "kill " << kills << ": prefs.json holds " << in_prefs << ", not one of "
        << ::testing::PrintToString(prefs_may);
    EXPECT_TRUE(layout_may.contains(in_layout))
        << "kill " << kills << ": ombrel.json holds " << in_layout << ", not one of "
        << ::testing::PrintToString(layout_may);
    if (HasFailure()) return;
    left_by_kill = temporaries(prefs());
    for (const auto& p : temporaries(layout())) left_by_kill.insert(p);
    if (!left_by_kill.empty()) ++cut_short;
  }
  RecordProperty("saves_cut_short", std::to_string(cut_short));
  RecordProperty("slowest_start_ms", std::to_string(slowest.count()));

  // A last start reads both files, saves on, and quits as asked, with no
  // temporary file left and nothing set aside in any run.
  start_app();
  auto last = new_run(runs, "saved");
  ASSERT_TRUE(last) << slurp(log());
  ASSERT_EQ(kill(app, SIGTERM), 0);
  EXPECT_EQ(app_runs::wait_exit(app, 30s), 0) << slurp(log());
  app = -1;
  EXPECT_EQ(temporaries(prefs()), std::set<fs::path>{});
  EXPECT_EQ(temporaries(layout()), std::set<fs::path>{});
  EXPECT_EQ(set_aside(prefs().parent_path()), std::vector<fs::path>{});
  EXPECT_EQ(set_aside(layout().parent_path()), std::vector<fs::path>{});
  EXPECT_EQ(refusals(), std::vector<std::string>{});
  EXPECT_EQ(slurp(log()).find("problem: prefs"), std::string::npos) << slurp(log());
  auto p = json::parse(slurp(prefs()));
  EXPECT_TRUE(p["mainFrame"].is_object()) << "the frames were never saved";
  EXPECT_FALSE(p["meters"]["frame"].is_null()) << "the meters window's frame was never saved";
}

}  // namespace
