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
  std::vector<pid_t> apps() const {
    const std::string program = (root / "bin" / "ombrel-desktop").string();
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

}  // namespace
