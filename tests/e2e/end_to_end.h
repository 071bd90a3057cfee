#pragma once
// The end-to-end fixture: the real ombrel-desktop under the test's own X
// server, against the stand-in server program and the fake helper laid
// beside a link of the app's program as its shipped helper. The person's part
// is played through the real window with xdotool; what the server's page
// learns it reports to the stand-in, and a kept shell's text is read from its
// keeper host. Screenshots land in OMBREL_SCREENSHOTS when it is set, else in
// the run's folder (kept when a test fails).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/kept_shells.h"
#include "tests/support/app_runs.h"

#include "keeper/client.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using app_runs::slurp;
using app_runs::spawn;
using app_runs::wait_exit;
using app_runs::wait_until;

// Runs a shell command line; true when it ended with status 0.
inline bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string sh_out(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = std::getenv("OMBREL_BUILD_DIR");
    root = app_runs::lay_out(build, "e2e", "ombrel-desktop", env);
    standin = build / "bin" / "standin-server";
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no display";
  }

  void TearDown() override {
    if (app > 0) {
      kill(app, SIGKILL);
      waitpid(app, nullptr, 0);
    }
    stop_server();
    // The kept shells' hosts outlive the app on purpose, and a helper that
    // will not stop outlives it too; the test ends its own.
    for (pid_t pid : keeper_hosts()) kill(pid, SIGKILL);
    for (pid_t pid : app_runs::programs_in(root)) kill(pid, SIGKILL);
    if (!HasFailure()) fs::remove_all(root);
  }

  // Starts the stand-in on `port` (any free one when 0), with `options`
  // after its own, and waits for its origin.
  void start_server(int port = 0, const std::vector<std::string>& options = {}) {
    const fs::path out = root / "standin.out";
    fs::remove(out);
    std::vector<std::string> argv{standin.string(), "--port", std::to_string(port), "--report",
                                  (root / "report.jsonl").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    server = spawn(argv, {}, out);
    ASSERT_TRUE(wait_until([&] { return slurp(out).find('\n') != std::string::npos; }, 10s))
        << slurp(out);
    origin = slurp(out).substr(0, slurp(out).find('\n'));
    ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;
  }
  void stop_server() {
    if (server <= 0) return;
    kill(server, SIGTERM);
    EXPECT_EQ(wait_exit(server, 10s), 0);
    server = -1;
  }
  int port() const { return std::stoi(origin.substr(origin.rfind(':') + 1)); }

  // The choice a first run leaves behind: the app starts on the stand-in.
  void choose_server() { std::ofstream(root / "data" / "prefs.json") << json{{"server", origin}}.dump(); }

  void start_app() {
    app = spawn({(root / "bin" / "ombrel-desktop").string()}, env, root / "app.out");
    ASSERT_GT(app, 0);
  }
  void stop_app() {
    ASSERT_EQ(kill(app, SIGTERM), 0);
    EXPECT_EQ(wait_exit(app, 30s), 0) << slurp(log());
    app = -1;
  }

  fs::path log() const { return root / "data" / "ombrel-app.log"; }
  bool logged(const std::string& line, std::chrono::milliseconds limit = 30s) const {
    return wait_until([&] { return slurp(log()).find(line) != std::string::npos; }, limit);
  }
  // Log lines from `from` (a byte offset) on.
  std::string log_since(std::size_t from) const { return slurp(log()).substr(from); }

  // The page's reports of `what`, oldest first.
  std::vector<json> reports(const std::string& what) const {
    return app_runs::stand_in_reports(root / "report.jsonl", what);
  }
  bool reported(const std::string& what, std::size_t count = 1) const {
    return wait_until([&] { return reports(what).size() >= count; });
  }

  // The app's main window, and the person's pointer and keys in it. The
  // window is 1200 by 800 on a screen of 1280 by 1024.
  std::string window() const {
    std::string w;
    wait_until([&] {
      w = sh_out("xdotool search --onlyvisible --pid " + std::to_string(app) +
                 " --name '^Ombrel' 2>/dev/null | head -1");
      return !w.empty();
    });
    return w;
  }
  // Window `w`'s place and size as X has them: "X", "Y", "WIDTH", "HEIGHT".
  static std::map<std::string, int> geometry(const std::string& w) {
    std::map<std::string, int> g;
    std::istringstream in(sh_out("xdotool getwindowgeometry --shell " + w));
    for (std::string line; std::getline(in, line);)
      if (auto eq = line.find('='); eq != std::string::npos && line.substr(0, eq) != "SCREEN" &&
                                    line.substr(0, eq) != "WINDOW")
        g[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    return g;
  }
  // At (x, y) of the page: the window's title bar and borders are around
  // its 1200 by 800 page, the borders alike on every side.
  void click(int x, int y) {
    const auto w = window();
    ASSERT_FALSE(w.empty()) << "no main window";
    auto g = geometry(w);
    const int border = (g["WIDTH"] - 1200) / 2;
    const int top = g["HEIGHT"] - 800 - border;
    ASSERT_TRUE(sh("xdotool mousemove --window " + w + " " + std::to_string(x + border) + " " +
                   std::to_string(y + top) + " click 1"));
    std::this_thread::sleep_for(300ms);
  }
  // At (x, y) of the screen, at once.
  void press_on_screen(int x, int y) {
    ASSERT_TRUE(sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
  }
  void type(const std::string& text) {
    ASSERT_TRUE(sh("xdotool type --delay 20 '" + text + "'"));
  }
  void key(const std::string& name) { ASSERT_TRUE(sh("xdotool key " + name)); }

  // The whole screen as a PNG.
  void screenshot(const std::string& name) { app_runs::screenshot(root / "shots", name); }

  // The keeper hosts of this run's kept shells.
  std::vector<pid_t> keeper_hosts() const {
    return app_runs::keeper_hosts(root / "data" / "keeper");
  }

  // The screen text of kept shell `id`, read from its host as a viewer.
  std::string shell_text(int id) const { return kept_shells::text(root / "data" / "keeper", id); }
  bool shell_shows(int id, const std::string& needle) const {
    return kept_shells::shows(root / "data" / "keeper", id, needle);
  }
  // Waits until a view other than the asker is attached to kept shell `id`;
  // keys typed into a pane before that are lost.
  bool shell_watched(int id) const { return kept_shells::watched(root / "data" / "keeper", id); }

  // The drawer's layout as the app keeps it in `ombrel.json`: each tab's
  // tree and focus, and which tab is in front (by position).
  json drawer_layout() const {
    auto saved = json::parse(slurp(root / "data" / "keeper" / "ombrel.json"), nullptr, false);
    if (saved.is_discarded() || !saved["layouts"].contains("drawer")) return nullptr;
    const auto& layout = saved["layouts"]["drawer"];
    json tabs = json::array();
    int front = -1;
    for (const auto& tab : layout.value("tabs", json::array())) {
      if (tab.value("key", "") == layout.value("active", "")) front = static_cast<int>(tabs.size());
      tabs.push_back({tab["tree"], tab["focus"]});
    }
    return {{"tabs", tabs}, {"front", front}};
  }

  // The app facts the server's page reported: its first answer to app_info.
  void expect_facts() {
    ASSERT_TRUE(reported("app_info")) << slurp(root / "report.jsonl");
    const auto facts = reports("app_info").front();
    ASSERT_TRUE(facts.contains("ok")) << facts.dump();
    EXPECT_EQ(facts["ok"]["app"], "Ombrel");
    EXPECT_EQ(facts["ok"]["version"], "0.1.28");
    EXPECT_EQ(facts["ok"]["system"], "linux");
    EXPECT_EQ(facts["ok"]["server"], origin);
    // The window's buttons are at the right of the desktop's title bar; the
    // page's own facts say so too.
    EXPECT_EQ(facts["ok"]["bar"], (json{{"inset", 0}, {"buttons", "system-right"}}));
    ASSERT_TRUE(reported("page-facts"));
    EXPECT_EQ(reports("page-facts").front()["bar"], (json{{"buttons", "system-right"}, {"inset", 0}}));
    // The page tells its build as a server's page does, and the app hears it.
    EXPECT_TRUE(logged("window main: page build stand-in (2026-12-01, 5a1d0e0) at /; app build"))
        << slurp(log());
    ASSERT_TRUE(reported("refused"));
    EXPECT_EQ(reports("refused").front(),
              (json{{"err", "Command connect_server not allowed by ACL"}}));
  }

  fs::path root, standin;
  std::map<std::string, std::string> env;
  pid_t app = -1, server = -1;
  std::string origin;
};

}  // namespace e2e
