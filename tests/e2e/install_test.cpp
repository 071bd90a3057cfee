// The app installed as a person installs it (`cmake --install` into a prefix
// of the run's own) and run from there under the test's own X server: its
// desktop entry, its window, a link from a second start, uninstalling, and
// the app's own update end to end: a release made by scripts/release from
// this build, stamped as 0.1.30, served by the stand-in server, fetched,
// checked, swapped in and started; and releases that are refused or whose
// program cannot start.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/server/server.h"
#include "tests/e2e/kept_shells.h"
#include "tests/support/app_runs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_runs::slurp;
using app_runs::spawn;
using app_runs::wait_exit;
using app_runs::wait_until;

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// Runs a shell command line; its output and status.
std::pair<std::string, int> run_sh(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return {"", -1};
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The version a program carries in its version section, read through a
// file of its own: objcopy removes its output when it fails, and run as
// root it would remove /dev/stdout.
std::string version_of(const fs::path& program) {
  std::string name = (fs::temp_directory_path() / "ombrel-version-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return "";
  ::close(fd);
  const fs::path section = name;
  auto [out, rc] = run_sh("objcopy -O binary --only-section=.ombrel_version " + quoted(program) +
                          " " + quoted(section) + " && tr -d '\\0' <" + quoted(section));
  fs::remove(section);
  return rc == 0 ? out : "";
}

// Every path below `folder` with its size, so a test sees whether anything changed.
std::map<std::string, std::uintmax_t> contents(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto& e = *it;
    out[fs::relative(e.path(), folder).string()] =
        e.is_regular_file() && !e.is_symlink() ? e.file_size() : 0;
  }
  return out;
}

bool running(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    build = std::getenv("OMBREL_BUILD_DIR");
    source = std::getenv("OMBREL_SOURCE_DIR");
    root = app_runs::lay_out(build, "install", "ombrel-desktop", env);
    prefix = root / prefix_name;
    ASSERT_TRUE(gdk_init_check(nullptr, nullptr)) << "no display";
    // One install at a time writes the build's manifest; each keeps a copy.
    auto [out, rc] =
        run_sh("flock " + quoted(build / "install.lock") + " sh -c \"cmake --install " + quoted(build) +
           " --prefix " + quoted(prefix) + " && cp " + quoted(build / "install_manifest.txt") +
           " " + quoted(root / "manifest.txt") + "\"");
    ASSERT_EQ(rc, 0) << out;
    folder = prefix / "lib" / "ombrel";
  }

  void TearDown() override {
    for (pid_t pid : {app, restarted, standin})
      if (running(pid)) ::kill(pid, SIGKILL);
    if (app > 0) waitpid(app, nullptr, WNOHANG);
    if (standin > 0) waitpid(standin, nullptr, 0);
    for (pid_t pid : app_runs::keeper_hosts(keeper())) ::kill(pid, SIGKILL);
    for (pid_t pid : app_runs::programs_in(prefix)) ::kill(pid, SIGKILL);
    if (!HasFailure()) fs::remove_all(root);
  }

  fs::path log() const { return root / "data" / "ombrel-app.log"; }
  bool logged(const std::string& line, std::chrono::milliseconds limit = 60s) const {
    return wait_until([&] { return slurp(log()).find(line) != std::string::npos; }, limit);
  }

  void start_app(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {(prefix / "bin" / "ombrel-desktop").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    app = spawn(argv, env, root / "app.out");
    ASSERT_GT(app, 0);
  }
  // The visible window of `pid` whose class is the desktop entry's.
  std::string window_of(pid_t pid, const std::string& wm_class) const {
    std::string w;
    wait_until([&] {
      w = run_sh("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --class '^" +
             wm_class + "$' 2>/dev/null | head -1")
              .first;
      return !w.empty();
    });
    return w;
  }

  // The stand-in server names `wanted` for this computer and serves its
  // update file and archive under /app/.
  void serve_wanted(const std::string& wanted) {
    server.serve(
        "/ombrel-app.json",
        nlohmann::json{
            {"ombrel", 1},
            {"name", "Stand-in"},
            {"web", "/"},
            {"api", "/api"},
            {"anonKey", "stand-in"},
            {"app", {{"version", wanted}, {"update", "/app/ombrel-desktop-{system}-x86_64.json"}}}}
            .dump(),
        200, "application/json");
    server.serve("/", "<!doctype html><title>Stand-in Ombrel</title><h1>Stand-in Ombrel</h1>", 200,
                 "text/html");
    std::ofstream(root / "data" / "prefs.json")
        << nlohmann::json{{"server", server.origin()}}.dump();
  }
  // Serves what scripts/release wrote into `out` for `version`.
  void serve_release(const fs::path& out, const std::string& version) {
    const std::string name = "ombrel-desktop-" + version + "-linux-x86_64.tar.gz";
    server.serve("/app/" + name, slurp(out / name));
    server.serve("/app/ombrel-desktop-linux-x86_64.json",
                 slurp(out / "ombrel-desktop-linux-x86_64.json"), 200, "application/json");
  }
  // scripts/release run on this build, as `make release` runs it.
  void make_release(const fs::path& out, const std::string& version) {
    auto [text, rc] =
        run_sh("RELEASE_URL=" + server.origin() + "/app " + quoted(source / "scripts" / "release") +
           " " + quoted(build) + " " + quoted(out) + " " + version);
    ASSERT_EQ(rc, 0) << text;
  }
  // A release made by hand: `tree` packed, signed with `secret` with
  // `signed_as` in the trusted comment, and offered as 0.1.30.
  void serve_signed(const fs::path& tree, const fs::path& secret, const std::string& signed_as) {
    const fs::path archive = root / "by-hand.tar.gz";
    auto [packed, rc] =
        run_sh("tar -C " + quoted(tree) + " -czf " + quoted(archive) + " . && minisign -S -q -s " +
           quoted(secret) + " -m " + quoted(archive) + " -t version:" + signed_as);
    ASSERT_EQ(rc, 0) << packed;
    const std::string signature =
        run_sh("base64 -w0 " + quoted(fs::path(archive.string() + ".minisig"))).first;
    server.serve("/app/by-hand.tar.gz", slurp(archive));
    server.serve(
        "/app/ombrel-desktop-linux-x86_64.json",
        nlohmann::json{
            {"version", "0.1.30"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server.origin() + "/app/by-hand.tar.gz"}, {"signature", signature}}}}}}
            .dump(),
        200, "application/json");
  }
  // A setting of this build, as its cache holds it.
  std::string cache_value(const std::string& name) const {
    auto [out, rc] =
        run_sh("sed -n 's/^" + name + ":[A-Z]*=//p' " + quoted(build / "CMakeCache.txt"));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The development key's secret, which this build trusts.
  fs::path build_secret() const { return cache_value("OMBREL_DEV_UPDATE_SECRET"); }
  // The process the app restarted as, from its log line.
  pid_t restarted_pid() const {
    const std::string text = slurp(log());
    const std::string key = "restart: the app starts again as process ";
    auto at = text.rfind(key);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size()));
  }

  // Offers this build's installation as 0.1.30 with `program` (a shell
  // program) in front of the real one, signed with the key the app trusts,
  // and checks that the app, finding that it does not come up for `why`,
  // puts the old installation back and goes on as the one instance.
  void expect_put_back(const std::string& program, const std::string& why) {
    const auto before = contents(folder);
    const fs::path broken = root / "broken";
    fs::remove_all(broken);
    fs::copy(folder, broken, fs::copy_options::recursive);
    fs::rename(broken / "ombrel-desktop", broken / "ombrel-desktop.real");
    std::ofstream(broken / "ombrel-desktop") << "#!/bin/sh\n" << program << "\n";
    fs::permissions(broken / "ombrel-desktop", fs::perms::owner_all);
    serve_signed(broken, build_secret(), "0.1.30");
    fs::remove(log());

    start_app();
    ASSERT_TRUE(logged("update: installing 0.1.30")) << slurp(log());
    ASSERT_TRUE(logged(
        "update: Ombrel 0.1.30 did not run (" + why + "), so the app stays on 0.1.28.", 120s))
        << slurp(log());
    ASSERT_TRUE(logged("update: 0.1.30 will be fetched and tried again at a later check"));
    // The helper, stopped for the install, is started again (by the front door).
    const std::size_t failed = slurp(log()).find("will be fetched and tried again");
    EXPECT_TRUE(wait_until(
        [&] {
          return slurp(log()).find("front: started the front door", failed) != std::string::npos;
        },
        60s))
        << slurp(log());
    EXPECT_TRUE(running(app));
    EXPECT_EQ(contents(folder), before);
    EXPECT_EQ(version_of(folder / "ombrel-desktop"), "0.1.28");
    EXPECT_FALSE(fs::exists(folder.parent_path() / ".ombrel.old"));
    // The app goes on as the one instance: its window is there, a second
    // start hands over to it, and a quit still ends it well.
    EXPECT_FALSE(window_of(app, "Ombrel-desktop").empty());
    const pid_t second =
        spawn({(prefix / "bin" / "ombrel-desktop").string()}, env, root / "second.out");
    EXPECT_EQ(wait_exit(second, 30s), 0) << slurp(root / "second.out");
    ASSERT_EQ(::kill(app, SIGTERM), 0);
    EXPECT_EQ(wait_exit(app, 30s), 0) << slurp(log());
    app = -1;
  }
  // The fake helper in the shipped helper's place, so the app runs one, and
  // a server that wants 0.1.30.
  void serve_an_update() {
    app_runs::place(build / "tests" / "fakes" / "ombrel" / "ombrel", folder / "ombrel");
    serve_wanted("0.1.30");
  }
  // The stand-in server program as the chosen server, its page opening the
  // drawer with a kept shell, wanting 0.1.30 from the update file `server`
  // serves; the fake helper in the shipped helper's place.
  void choose_stand_in() {
    app_runs::place(build / "tests" / "fakes" / "ombrel" / "ombrel", folder / "ombrel");
    const fs::path out = root / "standin.out";
    standin = spawn({(build / "bin" / "standin-server").string(), "--port", "0", "--report",
                     (root / "report.jsonl").string(), "--wants", "0.1.30",
                     server.origin() + "/app/ombrel-desktop-{system}-x86_64.json"},
                    {}, out);
    ASSERT_TRUE(wait_until([&] { return slurp(out).find('\n') != std::string::npos; }, 10s))
        << slurp(out);
    const std::string origin = slurp(out).substr(0, slurp(out).find('\n'));
    std::ofstream(root / "data" / "prefs.json") << nlohmann::json{{"server", origin}}.dump();
  }
  // A press at (x, y) of the page in the main window of `pid`, whose title
  // bar and borders lie around its 1200 by 800 page; then `text` typed.
  void click(pid_t pid, int x, int y) {
    std::string w = window_of(pid, "Ombrel-desktop");
    while (!w.empty() && w.back() == '\n') w.pop_back();
    ASSERT_FALSE(w.empty());
    std::map<std::string, int> g;
    std::istringstream in(run_sh("xdotool getwindowgeometry --shell " + w).first);
    for (std::string line; std::getline(in, line);)
      if (auto eq = line.find('='); eq != std::string::npos && line.substr(0, eq) != "SCREEN" &&
                                    line.substr(0, eq) != "WINDOW")
        g[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    const int border = (g["WIDTH"] - 1200) / 2, top = g["HEIGHT"] - 800 - border;
    ASSERT_EQ(run_sh("xdotool mousemove --window " + w + " " + std::to_string(x + border) + " " +
                     std::to_string(y + top) + " click 1")
                  .second,
              0);
    std::this_thread::sleep_for(300ms);
  }
  void type(const std::string& text) {
    ASSERT_EQ(run_sh("xdotool type --delay 20 '" + text + "' && xdotool key Return").second, 0);
  }
  fs::path keeper() const { return root / "data" / "keeper"; }
  // How long a new program must run on before the old installation goes.
  std::chrono::seconds settle() const {
    return std::chrono::seconds(std::stoi(cache_value("OMBREL_UPDATE_SETTLE_SECONDS")));
  }

  fs::path build, source, root, prefix, folder;
  std::string prefix_name = "prefix";
  std::map<std::string, std::string> env;
  fakes::Server server{fakes::Server::Scheme::Http};
  pid_t app = -1, restarted = -1, standin = -1;
};

TEST_F(Installed, TheInstalledAppShowsItsWindowTakesALinkFromASecondStartAndUninstallsWhole) {
  // The layout and the desktop entry.
  for (const char* p :
       {"lib/ombrel/ombrel-desktop", "lib/ombrel/tostary", "lib/ombrel/ombrel-key",
        "lib/ombrel/keeper-host/vsl-keeper-host", "lib/ombrel/.ombrel-installation",
        "share/icons/hicolor/48x48/apps/ombrel.png", "share/icons/hicolor/256x256/apps/ombrel.png",
        "share/icons/hicolor/scalable/apps/ombrel.svg"})
    EXPECT_TRUE(fs::is_regular_file(prefix / p)) << p;
  EXPECT_EQ(fs::read_symlink(prefix / "bin" / "ombrel-desktop"), "../lib/ombrel/ombrel-desktop");
  const fs::path entry = prefix / "share" / "applications" / "ombrel.desktop";
  auto [checked, valid] = run_sh("desktop-file-validate " + quoted(entry));
  EXPECT_EQ(valid, 0) << checked;
  const std::string text = slurp(entry);
  EXPECT_NE(text.find("\nExec=" + (prefix / "bin" / "ombrel-desktop").string() + " %u\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/ombrel;\n"), std::string::npos) << text;
  const std::string key = "\nStartupWMClass=";
  const auto at = text.find(key);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string wm_class =
      text.substr(at + key.size(), text.find('\n', at + 1) - at - key.size());

  // The person's own associations, which the app's is added to.
  const fs::path associations = root / "config" / "mimeapps.list";
  const std::string persons =
      "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\n"
      "x-scheme-handler/https=firefox.desktop;\nx-scheme-handler/ombrel=someone.desktop;\n";
  std::ofstream(associations) << persons;

  // The installed program runs, and its window carries the entry's class.
  start_app();
  ASSERT_FALSE(window_of(app, wm_class).empty()) << slurp(log()) << slurp(root / "app.out");
  ASSERT_TRUE(logged("window main: loaded the app's own screens")) << slurp(log());
  std::this_thread::sleep_for(1s);  // the screen's first paint
  app_runs::screenshot(root / "shots", "installed-first-start");
  // The link entry and the start at log-in the app writes name the installed program.
  const std::string installed = "Exec=" + (folder / "ombrel-desktop").string();
  const std::string links = slurp(root / "person" / ".local" / "share" / "applications" /
                                  "org.ombrel.desktop-links.desktop");
  EXPECT_NE(links.find(installed + " %u\n"), std::string::npos) << links;
  const std::string autostart = slurp(root / "config" / "autostart" / "org.ombrel.desktop.desktop");
  EXPECT_NE(autostart.find(installed + " --hidden\n"), std::string::npos) << autostart;
  EXPECT_TRUE(
      logged("start: start at log-in is on from this first start; the tray's \"Start at "
             "log-in\" turns it off"));
  EXPECT_NE(slurp(associations).find("org.ombrel.desktop-links.desktop;"), std::string::npos)
      << slurp(associations);

  // A second start hands its link to the running app and ends.
  fakes::Server other(fakes::Server::Scheme::Http);
  const pid_t second =
      spawn({(prefix / "bin" / "ombrel-desktop").string(), "ombrel:?server=" + other.origin()}, env,
            root / "second.out");
  EXPECT_EQ(wait_exit(second, 30s), 0) << slurp(root / "second.out");
  EXPECT_TRUE(logged("links: a link names " + other.origin() + ", not used here yet"))
      << slurp(log());
  ASSERT_EQ(::kill(app, SIGTERM), 0);
  EXPECT_EQ(wait_exit(app, 30s), 0) << slurp(log());
  app = -1;

  // Uninstalling removes what the install put there, and what the app wrote
  // for this installation in the person's folders, and only that.
  std::ofstream(prefix / "bin" / "someone-elses") << "kept";
  std::ofstream(prefix / "share" / "applications" / "someone-elses.desktop") << "kept";
  const fs::path elsewhere = root / "config" / "autostart" / "org.ombrel.desktop-elsewhere.desktop";
  std::ofstream(elsewhere) << "[Desktop Entry]\nExec=\"/opt/ombrel/lib/ombrel/ombrel-desktop\" "
                              "\"--hidden\"\n";
  auto [removed, rc] =
      run_sh("HOME=" + quoted(fs::path(env.at("HOME"))) +
             " XDG_CONFIG_HOME=" + quoted(fs::path(env.at("XDG_CONFIG_HOME"))) + " " +
             quoted(source / "scripts" / "uninstall") + " " + quoted(root / "manifest.txt"));
  ASSERT_EQ(rc, 0) << removed;
  std::vector<std::string> left;
  for (const auto& [path, size] : contents(prefix))
    if (!fs::is_directory(prefix / path)) left.push_back(path);
  EXPECT_EQ(left, (std::vector<std::string>{"bin/someone-elses",
                                            "share/applications/someone-elses.desktop"}));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(root / "config" / "autostart" / "org.ombrel.desktop.desktop")) << removed;
  EXPECT_FALSE(fs::exists(root / "person" / ".local" / "share" / "applications" /
                          "org.ombrel.desktop-links.desktop"))
      << removed;
  EXPECT_TRUE(fs::exists(elsewhere));
  // The association goes with the entry; the person's own stay as they were.
  EXPECT_EQ(slurp(associations), persons) << removed;
}

TEST_F(Installed, TheInstalledAppUpdatesItselfToTheReleaseItsServerWantsAndStartsIt) {
  ASSERT_EQ(version_of(folder / "ombrel-desktop"), "0.1.28");
  const fs::path out = root / "release";
  make_release(out, "0.1.30");
  serve_wanted("0.1.30");
  serve_release(out, "0.1.30");

  start_app();
  ASSERT_TRUE(logged("update: the server runs 0.1.30, this app is 0.1.28: fetching it"))
      << slurp(log());
  ASSERT_TRUE(logged("update: 0.1.30 fetched and its signature checked")) << slurp(log());
  ASSERT_TRUE(logged("restart: the app starts again as process")) << slurp(log());
  restarted = restarted_pid();
  // The app before it waits out of sight until the new one has settled.
  EXPECT_TRUE(window_of(restarted, "Ombrel-desktop").size() > 0);
  EXPECT_EQ(run_sh("xdotool search --onlyvisible --pid " + std::to_string(app)).first, "");
  EXPECT_TRUE(fs::exists(folder.parent_path() / ".ombrel.old"));
  EXPECT_EQ(wait_exit(app, settle() + 30s), 0) << slurp(log());
  app = -1;
  EXPECT_TRUE(logged("restart: process " + std::to_string(restarted) + " runs on; this one ends"));
  ASSERT_TRUE(logged("Ombrel 0.1.30 (")) << slurp(log());
  // The process that runs now is the installed program, which is 0.1.30.
  ASSERT_TRUE(running(restarted));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(restarted) + "/exe"),
            folder / "ombrel-desktop");
  EXPECT_EQ(version_of(folder / "ombrel-desktop"), "0.1.30");
  EXPECT_TRUE(fs::is_regular_file(folder / ".ombrel-installation"));
  EXPECT_FALSE(fs::exists(folder.parent_path() / ".ombrel.old"));
  ::kill(restarted, SIGTERM);
  EXPECT_TRUE(wait_until([&] { return !running(restarted); }, 30s));
}

TEST_F(Installed, AReleaseWhoseProgramEndsBeforeItsWindowLeavesTheOldInstallationRunning) {
  serve_an_update();
  struct Case {
    const char* name;
    std::string program;
    std::string why;
  } cases[] = {
      {"ends at once", "exit 3", "it ended at once with status 3"},
      // The real program, which fails after it started and before its window;
      // told no version to be, as this build's program is 0.1.28, not 0.1.30.
      {"ends before its window",
       "OMBREL_RESTART_AS= DISPLAY=:64999 exec \"$(dirname \"$0\")/ombrel-desktop.real\" \"$@\"",
       "it ended at once with status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_put_back(c.program, c.why);
  }
}

TEST_F(Installed, AReleaseWhoseProgramNeverComesUpIsPutBackOnceItsTimeIsOver) {
  serve_an_update();
  // The time is the build's setting.
  const std::string bound = cache_value("OMBREL_UPDATE_START_SECONDS");
  ASSERT_FALSE(bound.empty());
  expect_put_back("exec sleep 600", "it did not show that it runs within " + bound + " seconds");
}

// A release signed as 0.1.30 whose program is this build's, which says it
// is 0.1.28: it is installed, refused by its own program before anything of
// it runs, put back, said so once, and the app goes on with 0.1.28 instead
// of reinstalling and restarting for good. The start also sweeps what an
// update killed midway left beside the installation.
TEST_F(Installed, AReleaseWhoseProgramSaysAnotherVersionIsRefusedOnceAndTheAppGoesOn) {
  serve_an_update();
  serve_signed(folder, build_secret(), "0.1.30");
  const fs::path half = folder.parent_path() / ".ombrel.new-4194000";
  fs::create_directories(half / "share");
  std::ofstream(half / "share" / "half") << "cut short";
  const auto before = contents(folder);

  start_app();
  ASSERT_TRUE(logged("update: removed " + half.string() + ", left by an update that did not finish"))
      << slurp(log());
  EXPECT_FALSE(fs::exists(half));
  const std::string why =
      "update: Ombrel 0.1.30 was not installed: its program says it is Ombrel 0.1.28. The app "
      "stays on 0.1.28 and does not take 0.1.30 again until it restarts.";
  ASSERT_TRUE(logged(why, 120s)) << slurp(log());
  // The helper, stopped for the install, is started again, and the app runs on.
  const std::size_t refused = slurp(log()).find(why);
  EXPECT_TRUE(wait_until(
      [&] {
        return slurp(log()).find("front: started the front door", refused) != std::string::npos;
      },
      60s))
      << slurp(log());
  EXPECT_TRUE(running(app));
  const std::string text = slurp(log());
  EXPECT_EQ(text.find("restart: the app starts again as process"), std::string::npos) << text;
  std::size_t installs = 0;
  for (auto at = text.find("update: installing 0.1.30"); at != std::string::npos;
       at = text.find("update: installing 0.1.30", at + 1))
    ++installs;
  EXPECT_EQ(installs, 2u) << text;  // "installing 0.1.30 by itself (…)" and "installing 0.1.30"
  EXPECT_NE(slurp(root / "app.out").find("this program is Ombrel 0.1.28, not the 0.1.30 it was "
                                         "installed as"),
            std::string::npos)
      << slurp(root / "app.out");
  EXPECT_EQ(contents(folder), before);
  EXPECT_EQ(version_of(folder / "ombrel-desktop"), "0.1.28");
  for (const auto& e : fs::directory_iterator(folder.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".ombrel.")) << e.path();
  ASSERT_EQ(::kill(app, SIGTERM), 0);
  EXPECT_EQ(wait_exit(app, 30s), 0) << slurp(log());
  app = -1;
}

TEST_F(Installed, AReleaseSignedByAnotherKeyOrForAnotherVersionIsRefusedAndNothingChanges) {
  // A key pair the app does not trust; the release script refuses to sign with it.
  const fs::path other = root / "other-key";
  fs::create_directories(other);
  ASSERT_EQ(
      run_sh("minisign -G -W -p " + quoted(other / "k.pub") + " -s " + quoted(other / "k.key")).second,
      0);
  auto [refused, rc] = run_sh("OMBREL_UPDATE_SECRET=" + quoted(other / "k.key") + " " +
                          quoted(source / "scripts" / "release") + " " + quoted(build) + " " +
                          quoted(root / "refused") + " 0.1.30");
  EXPECT_NE(rc, 0);
  EXPECT_NE(refused.find("is not the secret of the update key this build trusts"),
            std::string::npos)
      << refused;
  EXPECT_TRUE(fs::is_empty(root / "refused"));

  struct Case {
    const char* name;
    fs::path secret;
    std::string signed_as, problem;
  } cases[] = {
      {"another key", other / "k.key", "0.1.30", "does not match its archive and the update key"},
      {"another version", build_secret(), "0.1.31",
       "The update was signed as another version than your server names, so it was not used."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_wanted("0.1.30");
    serve_signed(folder, c.secret, c.signed_as);
    const auto before = contents(folder);

    start_app();
    EXPECT_TRUE(logged("problem: update: The app could not fetch Ombrel 0.1.30")) << slurp(log());
    EXPECT_TRUE(logged(c.problem)) << slurp(log());
    EXPECT_FALSE(logged("update: installing 0.1.30", 1s));
    EXPECT_EQ(contents(folder), before);
    EXPECT_EQ(version_of(folder / "ombrel-desktop"), "0.1.28");
    ASSERT_EQ(::kill(app, SIGTERM), 0);
    EXPECT_EQ(wait_exit(app, 30s), 0) << slurp(log());
    app = -1;
  }
}

// A person on a slow link: the release comes at 50 KB/s and its connection
// is cut a third of the way; the app takes it up where it stopped, checks
// the whole archive's signature and installs it. Its program fails at once,
// so the old installation goes back in, and the drawer is as it was: its
// view over the page, its shell, and the keys, which reach the shell
// without a click.
TEST_F(Installed, AReleaseCutOnASlowLinkComesWholeAndWhenItFailsTheDrawerIsAsItWas) {
  choose_stand_in();
  const fs::path tree = root / "failing";
  fs::create_directories(tree);
  std::ofstream(tree / "ombrel-desktop") << "#!/bin/sh\nexit 3\n";
  fs::permissions(tree / "ombrel-desktop", fs::perms::owner_all);
  // A few hundred kilobytes that do not pack smaller.
  std::mt19937 random(7);
  std::string padding(300'000, '\0');
  for (auto& c : padding) c = static_cast<char>(random());
  std::ofstream(tree / "padding.bin", std::ios::binary) << padding;
  serve_signed(tree, build_secret(), "0.1.30");
  const std::string archive = "/app/by-hand.tar.gz";
  const std::size_t size = slurp(root / "by-hand.tar.gz").size();
  ASSERT_GT(size, 290'000u);
  server.throttle(archive, 50'000);
  server.cut_once(archive, size / 3);
  // The download waits until the shell in the drawer has the keys.
  server.hold(archive);
  const auto before = contents(folder);

  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(kept_shells::watched(keeper(), 1));
  click(app, 900, 500);
  type("echo before-$((1+1))");
  ASSERT_TRUE(kept_shells::shows(keeper(), 1, "before-2")) << kept_shells::text(keeper(), 1);
  server.release(archive);

  ASSERT_TRUE(logged("update: 0.1.30 fetched and its signature checked", 60s)) << slurp(log());
  EXPECT_EQ(server.ranges(archive),
            (std::vector<std::string>{"", "bytes=" + std::to_string(size / 3) + "-"}));
  ASSERT_TRUE(logged("update: Ombrel 0.1.30 did not run (it ended at once with status 3), so the "
                     "app stays on 0.1.28."))
      << slurp(log());
  ASSERT_TRUE(logged("kept: the drawer is back, as it was before the install")) << slurp(log());
  EXPECT_EQ(contents(folder), before);
  // The view is laid on the main loop, after the line that says it is back.
  std::string text;
  EXPECT_TRUE(wait_until(
      [&] {
        text = slurp(log());
        const auto back = text.find("kept: the drawer is back");
        return text.find("kept: the drawer's view was laid over the page", back) !=
               std::string::npos;
      },
      10s))
      << text;
  // Keys typed now, with no click, reach the shell.
  ASSERT_TRUE(kept_shells::watched(keeper(), 1));
  std::this_thread::sleep_for(1s);  // the drawer's page attached and painted
  type("echo after-$((2+3))");
  EXPECT_TRUE(kept_shells::shows(keeper(), 1, "after-5")) << kept_shells::text(keeper(), 1);
  app_runs::screenshot(root / "shots", "install-failed-drawer-back");
  ASSERT_EQ(::kill(app, SIGTERM), 0);
  EXPECT_EQ(wait_exit(app, 30s), 0) << slurp(log());
  app = -1;
}

// The two windows of a restart into an update. While the app waits for the
// new program's word, a person starts the app: the start hands its request
// over and ends, and no second app runs the unproven program. Then the new
// program shows its window and fails a moment later: the old installation
// goes back in and the app that waited out of sight comes back, the one
// instance again.
TEST_F(Installed, AReleaseThatFailsAfterItsWindowShowsIsPutBackAndAStartMeanwhileHandsOver) {
  serve_an_update();
  const auto before = contents(folder);
  const fs::path trial = root / "trial";
  fs::copy(folder, trial, fs::copy_options::recursive);
  fs::rename(trial / "ombrel-desktop", trial / "ombrel-desktop.real");
  // This build's program, stamped as the release it stands for, as
  // scripts/release stamps it.
  auto [stamped, rc] = run_sh("printf 0.1.30 >" + quoted(root / "stamp") + " && truncate -s 32 " +
                              quoted(root / "stamp") + " && objcopy --update-section .ombrel_version=" +
                              quoted(root / "stamp") + " " + quoted(trial / "ombrel-desktop.real"));
  ASSERT_EQ(rc, 0) << stamped;
  ASSERT_EQ(version_of(trial / "ombrel-desktop.real"), "0.1.30");
  // The restarted program comes up after a pause, shows its window and is
  // killed a moment later; a person's start runs the real program at once.
  std::ofstream(trial / "ombrel-desktop")
      << "#!/bin/sh\n"
         "real=\"$(dirname \"$(readlink -f \"$0\")\")/ombrel-desktop.real\"\n"
         "[ -n \"$OMBREL_RESTART_UP\" ] || exec \"$real\" \"$@\"\n"
         "sleep 4\n"
         "\"$real\" \"$@\" & pid=$!\n"
         "xdotool search --sync --onlyvisible --pid $pid >/dev/null 2>&1\n"
         "sleep 1\n"
         "kill -9 $pid\n"
         "wait $pid\n";
  fs::permissions(trial / "ombrel-desktop", fs::perms::owner_all);
  serve_signed(trial, build_secret(), "0.1.30");

  start_app();
  ASSERT_TRUE(logged("update: installing 0.1.30")) << slurp(log());
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "ombrel-desktop.real"); }, 60s));
  // Installed, and the new program not up yet: a person's start.
  fakes::Server other(fakes::Server::Scheme::Http);
  const pid_t person = spawn({(prefix / "bin" / "ombrel-desktop").string(),
                              "ombrel:?server=" + other.origin()},
                             env, root / "person.out");
  EXPECT_EQ(wait_exit(person, 20s), 0) << slurp(root / "person.out");
  ASSERT_TRUE(logged("restart: the app starts again as process", 60s)) << slurp(log());
  // The start reached the new program once it listened.
  EXPECT_TRUE(logged("links: a link names " + other.origin() + ", not used here yet")) << slurp(log());

  ASSERT_TRUE(logged("update: Ombrel 0.1.30 did not run (it ended ", 60s)) << slurp(log());
  EXPECT_TRUE(logged(" s after its window showed, with status 137), so the app stays on 0.1.28."))
      << slurp(log());
  EXPECT_TRUE(logged("update: 0.1.30 will be fetched and tried again at a later check"));
  EXPECT_TRUE(running(app));
  EXPECT_EQ(contents(folder), before);
  EXPECT_EQ(version_of(folder / "ombrel-desktop"), "0.1.28");
  EXPECT_FALSE(fs::exists(folder.parent_path() / ".ombrel.old"));
  // Back in sight, and the one instance: a start hands over to it.
  EXPECT_FALSE(window_of(app, "Ombrel-desktop").empty());
  const pid_t second =
      spawn({(prefix / "bin" / "ombrel-desktop").string()}, env, root / "second.out");
  EXPECT_EQ(wait_exit(second, 30s), 0) << slurp(root / "second.out");
  ASSERT_EQ(::kill(app, SIGTERM), 0);
  EXPECT_EQ(wait_exit(app, 30s), 0) << slurp(log());
  app = -1;
}

// Installed where the path holds a space and a percent sign: every entry
// quotes the program and doubles the sign, started through env so that GLib
// finds it, and uninstalling still knows the entries for its own.
class InstalledAtAnOddPath : public Installed {
 protected:
  InstalledAtAnOddPath() { prefix_name = "Ombrel 100%"; }
};

TEST_F(InstalledAtAnOddPath, ItsEntriesNameItAsGLibFindsItAndUninstallingRemovesThem) {
  const fs::path entry = prefix / "share" / "applications" / "ombrel.desktop";
  auto [checked, valid] = run_sh("desktop-file-validate " + quoted(entry));
  EXPECT_EQ(valid, 0) << checked;
  const auto exec = [](const fs::path& program) {
    std::string word = program.string();
    for (std::size_t at = 0; (at = word.find('%', at)) != std::string::npos; at += 2)
      word.insert(at, "%");
    return "Exec=env \"" + word + "\"";
  };
  EXPECT_NE(slurp(entry).find("\n" + exec(prefix / "bin" / "ombrel-desktop") + " %u\n"),
            std::string::npos)
      << slurp(entry);

  std::ofstream(root / "data" / "prefs.json") << nlohmann::json{{"server", server.origin()}}.dump();
  start_app();
  const fs::path links =
      root / "person" / ".local" / "share" / "applications" / "org.ombrel.desktop-links.desktop";
  ASSERT_TRUE(logged("start: start at log-in is on from this first start")) << slurp(log());
  ASSERT_TRUE(wait_until([&] { return fs::exists(links); })) << slurp(log());
  EXPECT_TRUE(wait_until([&] {
    return slurp(root / "config" / "mimeapps.list").find("org.ombrel.desktop-links.desktop") !=
           std::string::npos;
  }));
  EXPECT_NE(slurp(links).find(exec(folder / "ombrel-desktop") + " %u\n"), std::string::npos)
      << slurp(links);
  const fs::path autostart = root / "config" / "autostart" / "org.ombrel.desktop.desktop";
  EXPECT_NE(slurp(autostart).find(exec(folder / "ombrel-desktop") + " --hidden\n"),
            std::string::npos)
      << slurp(autostart);
  ASSERT_EQ(::kill(app, SIGTERM), 0);
  EXPECT_EQ(wait_exit(app, 30s), 0) << slurp(log());
  app = -1;

  auto [removed, rc] =
      run_sh("HOME=" + quoted(fs::path(env.at("HOME"))) +
             " XDG_CONFIG_HOME=" + quoted(fs::path(env.at("XDG_CONFIG_HOME"))) + " " +
             quoted(source / "scripts" / "uninstall") + " " + quoted(root / "manifest.txt"));
  ASSERT_EQ(rc, 0) << removed;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(links)) << removed;
  EXPECT_FALSE(fs::exists(autostart)) << removed;
  EXPECT_EQ(slurp(root / "config" / "mimeapps.list").find("org.ombrel.desktop-links.desktop"),
            std::string::npos)
      << slurp(root / "config" / "mimeapps.list");
}

}  // namespace
