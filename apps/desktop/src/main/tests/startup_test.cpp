// The real ombrel-desktop under the test's X server, with its own home, data
// and XDG folders: the first log line, start at log-in recorded once, one
// instance, the end from outside, and the missing home.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Started {
  pid_t pid = -1;
  int err = -1;  // its standard error
};

// Runs the app with exactly `env` (plus DISPLAY) and `args`.
// With `uid`, the child runs as that user (the tests run as root).
// Without `display`, the child gets no DISPLAY. `name` is the program in the
// build's bin folder.
Started start(const std::map<std::string, std::string>& env,
              const std::vector<std::string>& args = {}, std::optional<uid_t> uid = std::nullopt,
              bool display = true, const std::string& name = "ombrel-desktop") {
  std::string program = std::string(std::getenv("OMBREL_BUILD_DIR")) + "/bin/" + name;
  std::vector<std::string> strings;
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  if (const char* shown = std::getenv("DISPLAY"); shown && display)
    strings.push_back(std::string("DISPLAY=") + shown);
  if (const char* xauth = std::getenv("XAUTHORITY"))
    strings.push_back(std::string("XAUTHORITY=") + xauth);
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

std::string drain(int fd) {
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  close(fd);
  return out;
}

// Waits for `needle` in the file.
bool wait_for(const fs::path& file, const std::string& needle,
              std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (slurp(file).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Whether the app `pid` has a mapped X window titled "Ombrel" (xdotool lists
// only visible ones with --onlyvisible).
bool main_window_visible(pid_t pid) {
  std::string command = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                        " --name '^Ombrel$' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ombrel-startup-XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"data", "home", "config", "run", "person"})
      fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all);
    env = {{"OMBREL_APP_DATA", (root / "data").string()},
           {"OMBREL_HOME", (root / "home").string()},
           {"XDG_CONFIG_HOME", (root / "config").string()},
           {"XDG_RUNTIME_DIR", (root / "run").string()},
           {"HOME", (root / "person").string()},
           {"PATH", "/usr/bin:/bin"}};
  }
  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(root);
  }
  fs::path log() const { return root / "data" / "ombrel-app.log"; }
  fs::path entry() const { return root / "config" / "autostart" / "org.ombrel.desktop.desktop"; }
  Started run(const std::vector<std::string>& args = {}) {
    auto s = start(env, args);
    running.push_back(s.pid);
    return s;
  }
  void stop(const Started& s) {
    ASSERT_EQ(kill(s.pid, SIGTERM), 0);
    EXPECT_EQ(wait_exit(s.pid, 30s), 0);
    std::erase(running, s.pid);
    close(s.err);
  }

  fs::path root;
  std::map<std::string, std::string> env;
  std::vector<pid_t> running;
};

TEST_F(Startup, FirstRunLogsRecordsStartAtLogInShowsTheWindowAndEndsOnSigterm) {
  auto app = run();
  ASSERT_TRUE(wait_for(log(), "start: main window made\n")) << slurp(log());
  std::string first_line = slurp(log()).substr(0, slurp(log()).find('\n'));
  EXPECT_TRUE(std::regex_match(
      first_line,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ Ombrel 0\.1\.28 \([^)]+\) starting on )" +
                 (root / "home").string())))
      << first_line;
  auto prefs = nlohmann::json::parse(slurp(root / "data" / "prefs.json"));
  EXPECT_EQ(prefs["autostartSet"], true);
  std::string desktop = slurp(entry());
  EXPECT_NE(desktop.find("--hidden"), std::string::npos) << desktop;
  // No server anywhere: the app asks where its server is.
  EXPECT_TRUE(wait_for(log(), "start: no server chosen yet: asking where Ombrel is"))
      << slurp(log());
  auto installed = nlohmann::json::parse(slurp(root / "home" / "app-installed.json"));
  EXPECT_EQ(installed["version"], "0.1.28");
  EXPECT_EQ(installed["scheme"], "ombrel");

  for (int i = 0; i < 100 && !main_window_visible(app.pid); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(main_window_visible(app.pid));

  stop(app);
  EXPECT_NE(slurp(log()).find("quit: the windows are away\n"), std::string::npos) << slurp(log());

  // The person turned start at log-in off: a later run leaves it off.
  fs::remove(entry());
  auto again = run({"--hidden"});
  ASSERT_TRUE(wait_for(log(), "start: main window made (hidden: started at log-in)\n"))
      << slurp(log());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(main_window_visible(again.pid));
  stop(again);
}

TEST_F(Startup, TheDescriptorLimitIsRaisedToTheHardOne) {
  rlimit mine{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_GT(mine.rlim_max, 256u);
  // The app inherits a low soft limit, as under a desktop session.
  rlimit low = mine;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto app = run({"--hidden"});
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_TRUE(wait_for(log(), "start: main window made")) << slurp(log());
  std::string limits = slurp(fs::path("/proc") / std::to_string(app.pid) / "limits");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(limits, m, std::regex(R"(Max open files\s+(\S+)\s+(\S+))")))
      << limits;
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[2], mine.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(mine.rlim_max));
  stop(app);
}

TEST_F(Startup, ASecondLaunchReachesTheFirstAndEnds) {
  auto first = run({"--hidden"});
  ASSERT_TRUE(wait_for(log(), "start: main window made")) << slurp(log());
  auto second = run();
  EXPECT_EQ(wait_exit(second.pid, 20s), 0);
  std::erase(running, second.pid);
  close(second.err);
  // The running app showed its main window for the second start.
  bool shown = false;
  for (int i = 0; i < 100 && !(shown = main_window_visible(first.pid)); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(shown);
  EXPECT_EQ(kill(first.pid, 0), 0);
  stop(first);
}

TEST_F(Startup, ASecondLaunchHandsItsLinkToTheRunningApp) {
  auto first = run({"--hidden"});
  ASSERT_TRUE(wait_for(log(), "start: main window made")) << slurp(log());
  // The desktop finds the app that opens "ombrel:" links through its entry.
  std::string entry = slurp(root / "person" / ".local" / "share" / "applications" /
                            "org.ombrel.desktop-links.desktop");
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/ombrel;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("/ombrel-desktop %u\n"), std::string::npos) << entry;
  // A link that names a server the app does not use asks that server first;
  // nothing answers there, so the person is asked where their Ombrel is.
  auto second = run({"ombrel://open?server=http://127.0.0.1:9&path=/x"});
  EXPECT_EQ(wait_exit(second.pid, 20s), 0);
  std::erase(running, second.pid);
  close(second.err);
  EXPECT_TRUE(wait_for(log(), "links: a link names http://127.0.0.1:9, not used here yet"))
      << slurp(log());
  // Of several links only the first is opened. The running app takes each
  // launch's links in turn, so once a later launch's link is in the log the
  // earlier launch's second link would be too.
  for (const auto& links : std::vector<std::vector<std::string>>{
           {"ombrel://open?server=http://127.0.0.1:7", "ombrel://open?server=http://127.0.0.1:8"},
           {"ombrel://open?server=http://127.0.0.1:6"}}) {
    auto next = run(links);
    EXPECT_EQ(wait_exit(next.pid, 20s), 0);
    std::erase(running, next.pid);
    close(next.err);
  }
  EXPECT_TRUE(wait_for(log(), "links: a link names http://127.0.0.1:6, not used here yet"))
      << slurp(log());
  EXPECT_NE(slurp(log()).find("links: a link names http://127.0.0.1:7,"), std::string::npos);
  EXPECT_EQ(slurp(log()).find("http://127.0.0.1:8"), std::string::npos) << slurp(log());
  EXPECT_EQ(kill(first.pid, 0), 0);
  stop(first);
}

// Both the app and its self-test program end plainly without a display.
TEST_F(Startup, NoDisplayEndsWithOneLineAndStatusOne) {
  for (const char* name : {"ombrel-desktop", "ombrel-desktop-selftest"}) {
    auto app = start(env, {}, std::nullopt, false, name);
    EXPECT_EQ(wait_exit(app.pid, 20s), 1) << name;
    EXPECT_EQ(drain(app.err), "Ombrel could not start: there is no display to show its windows on\n")
        << name;
  }
}

TEST_F(Startup, NoHomeFolderEndsWithStatusTwoBeforeAnyLog) {
  // No HOME, no OMBREL_HOME, and a user the password database does not know.
  ASSERT_EQ(getuid(), 0u) << "the test needs to start the app as another user";
  fs::permissions(root, fs::perms::all);
  auto app =
      start({{"OMBREL_APP_DATA", (root / "data").string()}, {"PATH", "/usr/bin:/bin"}}, {}, 54321);
  EXPECT_EQ(wait_exit(app.pid, 10s), 2);
  EXPECT_EQ(drain(app.err), "No home folder for ~/.ombrel.\n");
  EXPECT_FALSE(fs::exists(log()));
}

}  // namespace
