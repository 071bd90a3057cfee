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

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// The exit status of `pid` (128 + the signal when one ended it), or -1 when
// it still runs after `limit`.
inline int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// Runs `argv` with exactly `env` (plus the display), its output to `out`.
inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const fs::path& out) {
  std::vector<std::string> strings;
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  for (const char* name : {"DISPLAY", "XAUTHORITY"})
    if (const char* v = std::getenv(name)) strings.push_back(std::string(name) + "=" + v);
  pid_t pid = fork();
  if (pid == 0) {
    if (FILE* f = std::fopen(out.c_str(), "a")) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    std::vector<std::string> args = argv;
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : strings) e.push_back(s.data());
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  return pid;
}

// A hard link when the folders share a file system, else a copy.
inline void place(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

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
    fs::create_directories(build / "tests" / "selftest");
    std::string tmpl = (build / "tests" / "selftest" / "run-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    place(build / "bin" / "ombrel-desktop-selftest", root / "bin" / "ombrel-desktop-selftest");
    place(build / "tests" / "fakes" / "ombrel" / "ombrel", root / "bin" / "ombrel");
    place(build / "bin" / "vsl-keeper-host", root / "bin" / "keeper-host" / "vsl-keeper-host");
    for (const char* d : {"data", "home", "config", "run", "person", "shots"})
      fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all);
    env = {{"OMBREL_APP_DATA", (root / "data").string()},
           {"OMBREL_HOME", (root / "home").string()},
           {"XDG_CONFIG_HOME", (root / "config").string()},
           {"XDG_RUNTIME_DIR", (root / "run").string()},
           {"HOME", (root / "person").string()},
           {"SHELL", "/bin/bash"},
           {"PATH", "/usr/bin:/bin"},
           {"OMBREL_SELF_TEST_OUT", out().string()}};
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
    std::vector<json> found;
    std::istringstream in(slurp(root / "report.jsonl"));
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("what", "") == what) found.push_back(j["value"]);
    }
    return found;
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
