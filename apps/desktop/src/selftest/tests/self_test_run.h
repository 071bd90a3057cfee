#pragma once
// One run of the self-test program ombrel-desktop-selftest under the test's
// own X server, against the stand-in server program and the fake helper laid
// beside it as its shipped helper (which starts real vsl-keeper-host
// sessions), in folders of the run's own. A test adds its OMBREL_SELF_TEST_*
// variables to `env`, runs the app to its own end and reads the report.
// Screenshots land in OMBREL_SCREENSHOTS when it is set, else in the run's
// folder, which is kept when a test fails.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/app_runs.h"

namespace selftest_run {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using app_runs::slurp;
using app_runs::spawn;
using app_runs::wait_exit;
using app_runs::wait_until;

// Whether every object in `text` has its keys in ascending byte order:
// parsing sorts them, so the sorted form read back is the text itself only
// when they were sorted. `indent` -1 is the compact form.
inline bool written_sorted(const std::string& text, int indent) {
  auto parsed = json::parse(text, nullptr, false);
  return !parsed.is_discarded() && parsed.dump(indent) == text;
}

class SelfTestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = std::getenv("OMBREL_BUILD_DIR");
    root = app_runs::lay_out(build, "selftest", "ombrel-desktop-selftest", env);
    env["OMBREL_SELF_TEST_OUT"] = out().string();
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no display";
    start_server(build / "bin" / "standin-server");
    // As after the first choice of a server: the app starts on the stand-in.
    std::ofstream(root / "data" / "prefs.json") << json{{"server", origin}}.dump();
  }

  void TearDown() override {
    if (app > 0) {
      kill(app, SIGKILL);
      waitpid(app, nullptr, 0);
    }
    if (server > 0) {
      kill(server, SIGTERM);
      EXPECT_EQ(wait_exit(server, 10s), 0);
    }
    // Kept shells' hosts outlive the app on purpose; the run ends its own.
    for (pid_t pid : keeper_hosts()) kill(pid, SIGKILL);
    if (!HasFailure()) fs::remove_all(root);
  }

  void start_app() {
    app = spawn({(root / "bin" / "ombrel-desktop-selftest").string()}, env, root / "app.out");
    ASSERT_GT(app, 0);
  }
  // Waits for the app to end by itself; its exit status, or -1.
  int wait_app(std::chrono::milliseconds limit) {
    int status = wait_exit(app, limit);
    if (status >= 0) app = -1;
    return status;
  }

  // What the fake helper does (its scenario file), for this run.
  void scenario(const json& what) {
    std::ofstream(root / "scenario.json") << what.dump();
    env["OMBREL_FAKE_SCENARIO"] = (root / "scenario.json").string();
  }

  fs::path out() const { return root / "selftest.json"; }
  fs::path log() const { return root / "data" / "ombrel-app.log"; }
  std::string report_text() const { return slurp(out()); }
  json report() const { return json::parse(report_text(), nullptr, false); }

  // The stand-in page's reports of `what`, oldest first.
  std::vector<json> reports(const std::string& what) const {
    return app_runs::stand_in_reports(root / "report.jsonl", what);
  }

  // The whole screen as a PNG.
  void screenshot(const std::string& name) { app_runs::screenshot(root / "shots", name); }

  // The keeper hosts of this run's kept shells.
  std::vector<pid_t> keeper_hosts() const {
    return app_runs::keeper_hosts(root / "data" / "keeper");
  }

  fs::path root;
  std::map<std::string, std::string> env;
  std::string origin;
  pid_t app = -1;
  pid_t server = -1;

 private:
  void start_server(const fs::path& program) {
    const fs::path said = root / "standin.out";
    server = spawn({program.string(), "--port", "0", "--report", (root / "report.jsonl").string()},
                   {}, said);
    ASSERT_TRUE(wait_until([&] { return slurp(said).find('\n') != std::string::npos; }, 10s))
        << slurp(said);
    origin = slurp(said).substr(0, slurp(said).find('\n'));
    ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;
  }
};

}  // namespace selftest_run
