#pragma once
// The helpers of the tests that run whole programs: starting them in
// folders of their own and waiting for them, and what they leave on the
// machine: the screen, and the keeper hosts that serve one keeper folder
// (they outlive the app on purpose, so a test ends them itself).
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

namespace app_runs {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether `done` holds within `limit`, asked every 50 ms.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Runs `argv` with exactly `env` (plus the display, X11 or Wayland), its
// output to `out`.
// Everything is made ready before the fork: the test process has threads,
// so the child does nothing but redirect and exec.
inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env,
                   const std::filesystem::path& out) {
  std::vector<std::string> strings;
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "GDK_BACKEND"})
    if (const char* v = std::getenv(name)) strings.push_back(std::string(name) + "=" + v);
  std::vector<std::string> args = argv;
  std::vector<char*> a, e;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : strings) e.push_back(s.data());
  e.push_back(nullptr);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_t pid = fork();
  if (pid == 0) {
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  if (fd >= 0) ::close(fd);
  return pid;
}

// A hard link when the folders share a file system, else a copy.
inline void place(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec) std::filesystem::copy_file(from, to);
}

// A run's own folders under `<build>/tests/<suite>/run-XXXXXX`: the app's
// bundle (`program`, the fake helper as the shipped helper, and the keeper
// host where the app looks for its own) and the person's folders. Returns the
// root; `env` gets the variables that point the app at them.
inline std::filesystem::path lay_out(const std::filesystem::path& build, const std::string& suite,
                                     const std::string& program,
                                     std::map<std::string, std::string>& env) {
  std::filesystem::create_directories(build / "tests" / suite);
  std::string tmpl = (build / "tests" / suite / "run-XXXXXX").string();
  const std::filesystem::path root = mkdtemp(tmpl.data());
  place(build / "bin" / program, root / "bin" / program);
  place(build / "tests" / "fakes" / "ombrel" / "ombrel", root / "bin" / "ombrel");
  place(build / "bin" / "vsl-keeper-host", root / "bin" / "keeper-host" / "vsl-keeper-host");
  for (const char* d : {"data", "home", "config", "run", "person", "shots"})
    std::filesystem::create_directories(root / d);
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  env = {{"OMBREL_APP_DATA", (root / "data").string()},
         {"OMBREL_HOME", (root / "home").string()},
         {"XDG_CONFIG_HOME", (root / "config").string()},
         {"XDG_RUNTIME_DIR", (root / "run").string()},
         {"HOME", (root / "person").string()},
         {"SHELL", "/bin/bash"},
         {"PATH", "/usr/bin:/bin"}};
  return root;
}

// The stand-in server's reports of `what` in its report file, oldest first.
inline std::vector<nlohmann::json> stand_in_reports(const std::filesystem::path& file,
                                                    const std::string& what) {
  std::vector<nlohmann::json> found;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("what", "") == what) found.push_back(j["value"]);
  }
  return found;
}

// Where screenshots go: OMBREL_SCREENSHOTS when set, else `folder`.
inline std::filesystem::path screenshots_folder(std::filesystem::path folder) {
  if (const char* set = std::getenv("OMBREL_SCREENSHOTS"); set && *set) folder = set;
  std::filesystem::create_directories(folder);
  return folder;
}

// The whole screen as `<name>.png`, in the screenshots' folder.
inline void screenshot(std::filesystem::path folder, const std::string& name) {
  folder = screenshots_folder(folder);
  // A Wayland client sees no screen of its own: the compositor's shot.
  if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
    auto file = folder / (name + ".png");
    EXPECT_EQ(std::system(("grim '" + file.string() + "'").c_str()), 0);
    return;
  }
  GdkWindow* screen = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(screen, 0, 0, gdk_window_get_width(screen),
                                               gdk_window_get_height(screen));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, (folder / (name + ".png")).c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

// The processes whose arguments `take` picks, by pid.
inline std::vector<pid_t> processes(const std::function<bool(const std::vector<std::string>&)>& take) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmd = slurp(e.path() / "cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < cmd.size();) {
      auto end = cmd.find('\0', at);
      if (end == std::string::npos) end = cmd.size();
      args.push_back(cmd.substr(at, end - at));
      at = end + 1;
    }
    if (take(args)) found.push_back(std::stoi(name));
  }
  return found;
}

// The processes running `…/vsl-keeper-host <keeper_dir> …`.
inline std::vector<pid_t> keeper_hosts(const std::filesystem::path& keeper_dir) {
  const std::string dir = keeper_dir.string();
  return processes([&](const std::vector<std::string>& args) {
    return args.size() >= 2 && args[0].ends_with("/vsl-keeper-host") && args[1] == dir;
  });
}

// The processes running a program that lies in `folder`, such as the
// helpers a run laid out there.
inline std::vector<pid_t> programs_in(const std::filesystem::path& folder) {
  const std::string prefix = folder.string() + "/";
  return processes([&](const std::vector<std::string>& args) {
    return !args.empty() && args[0].starts_with(prefix);
  });
}

}  // namespace app_runs
