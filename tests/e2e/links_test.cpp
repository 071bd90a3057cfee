// Links of the app's scheme from the openers a Linux desktop has, read from
// the entry the app writes for them: Debian's xdg-open on a desktop it does
// not know (its generic mode, which reads the entry's Exec line itself) and
// under GNOME (where it hands the link to gio), and gio itself (GNOME's and
// the browsers' way). Each opener starts the app with its link, and hands the
// next link to the app while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

class OpenedLinks : public EndToEnd {
 protected:
  // The person's desktop as the openers see it: the app's folders, and the
  // desktop's name when there is one.
  std::map<std::string, std::string> desktop(const std::string& current) {
    auto e = env;
    if (!current.empty()) e["XDG_CURRENT_DESKTOP"] = current;
    return e;
  }
  // The path the server's page last loaded at, once `count` loads were seen.
  std::string loaded_at(std::size_t count) {
    if (!reported("loaded", count))
      return "(" + std::to_string(reports("loaded").size()) + " loads)";
    return reports("loaded").back().get<std::string>();
  }
  std::string link(const std::string& path) {
    return "ombrel://open?server=" + origin + "&path=" + path;
  }
  // The app's processes, whoever started them (a process that has ended
  // shows no arguments).
  std::vector<pid_t> apps(const fs::path& bundle = {}) const {
    const std::string program =
        ((bundle.empty() ? root / "bin" : bundle) / "ombrel-desktop").string();
    return app_runs::processes(
        [&](const std::vector<std::string>& args) { return !args.empty() && args[0] == program; });
  }
};

TEST_F(OpenedLinks, EveryOpenerStartsTheAppWithItsLinkAndHandsTheNextToTheRunningApp) {
  start_server();
  choose_server();
  // A first start writes the entry that opens the scheme's links.
  start_app();
  const fs::path entry =
      root / "person" / ".local" / "share" / "applications" / "org.ombrel.desktop-links.desktop";
  ASSERT_TRUE(wait_until([&] { return fs::exists(entry); })) << slurp(log());
  ASSERT_TRUE(reported("loaded"));
  stop_app();

  struct Case {
    const char* name;
    std::string desktop;
    std::vector<std::string> opener;
  } cases[] = {
      {"xdg-open on a desktop it does not know", "", {"/usr/bin/xdg-open"}},
      {"xdg-open under GNOME", "GNOME", {"/usr/bin/xdg-open"}},
      {"gio", "", {"/usr/bin/gio", "open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto open = [&](const std::string& path, const std::string& out) {
      auto argv = c.opener;
      argv.push_back(link(path));
      return spawn(argv, desktop(c.desktop), root / out);
    };
    // The app is not running: the opener starts it with the link. (xdg-open
    // waits for the program it started, which is the app from now on.)
    auto before = reports("loaded").size();
    const pid_t first = open("/other", "first-opener.out");
    ASSERT_GT(first, 0);
    EXPECT_EQ(loaded_at(before + 1), "/other") << slurp(root / "first-opener.out") << slurp(log());
    const std::vector<pid_t> running = apps();
    ASSERT_EQ(running.size(), 1u) << slurp(root / "first-opener.out");
    screenshot(std::string("links-") + c.name);

    // The app runs: the opener's start hands the link to it and ends.
    before = reports("loaded").size();
    const pid_t second = open("/", "second-opener.out");
    EXPECT_EQ(wait_exit(second, 30s), 0) << slurp(root / "second-opener.out");
    EXPECT_EQ(loaded_at(before + 1), "/") << slurp(root / "second-opener.out") << slurp(log());
    EXPECT_EQ(apps(), running);

    kill(running.front(), SIGTERM);
    EXPECT_TRUE(wait_until([&] { return apps().empty(); }, 30s)) << slurp(log());
    wait_exit(first, 10s);
    fs::remove(root / "first-opener.out");
    fs::remove(root / "second-opener.out");
  }
}

// An installation whose path holds a space or a percent sign: the entry's
// Exec line quotes the first and doubles the second (started through env, as
// GLib looks for the program by the line's own spelling). GLib's openers
// start the app from either. xdg-open's generic mode cannot: it splits the
// line at blanks, keeping the quotes, and passes a doubled sign on as two, so
// it is not tried here.
TEST_F(OpenedLinks, AnInstallationWhosePathHoldsASpaceOrAPercentSignOpensLinksThroughGLib) {
  start_server();
  choose_server();
  for (const char* folder : {"Ombrel App", "100%"}) {
    SCOPED_TRACE(folder);
    const fs::path bundle = root / folder;
    app_runs::place(root / "bin" / "ombrel-desktop", bundle / "ombrel-desktop");
    app_runs::place(root / "bin" / "ombrel", bundle / "ombrel");
    app_runs::place(root / "bin" / "keeper-host" / "vsl-keeper-host",
                    bundle / "keeper-host" / "vsl-keeper-host");
    // A first start from there writes the entry that opens the scheme's links.
    auto before = reports("loaded").size();
    const pid_t first = spawn({(bundle / "ombrel-desktop").string()}, env, root / "app.out");
    ASSERT_GT(first, 0);
    ASSERT_TRUE(reported("loaded", before + 1)) << slurp(log());
    kill(first, SIGTERM);
    EXPECT_EQ(wait_exit(first, 30s), 0) << slurp(log());

    struct Case {
      const char* name;
      std::string desktop;
      std::vector<std::string> opener;
    } cases[] = {
        {"xdg-open under GNOME", "GNOME", {"/usr/bin/xdg-open"}},
        {"gio", "", {"/usr/bin/gio", "open"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto argv = c.opener;
      argv.push_back(link("/other"));
      before = reports("loaded").size();
      const pid_t opener = spawn(argv, desktop(c.desktop), root / "opener.out");
      ASSERT_GT(opener, 0);
      EXPECT_EQ(loaded_at(before + 1), "/other") << slurp(root / "opener.out") << slurp(log());
      const auto running = apps(bundle);
      ASSERT_EQ(running.size(), 1u) << slurp(root / "opener.out");
      kill(running.front(), SIGTERM);
      EXPECT_TRUE(wait_until([&] { return apps(bundle).empty(); }, 30s)) << slurp(log());
      wait_exit(opener, 10s);
    }
  }
}

}  // namespace
