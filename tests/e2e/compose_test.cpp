// Text composed with a real input method reaches the drawer's kept shell
// whole: an IBus daemon of the test's own with the m17n Vietnamese Telex
// engine, whose every key reshapes the word being composed, in the app's own
// WebKitGTK view.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

class Compose : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    ibus_home = root / "ibus-home";
    fs::create_directories(ibus_home);
    daemon = spawn({"/usr/bin/ibus-daemon", "--panel=disable"}, {{"HOME", ibus_home.string()}},
                   root / "ibus.out");
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(
        wait_until([&] { return !ibus("address").empty() && !ibus("list-engine").empty(); }, 30s))
        << slurp(root / "ibus.out");
    address = ibus("address");
  }
  void TearDown() override {
    if (daemon > 0) {
      kill(daemon, SIGTERM);
      wait_exit(daemon, 10s);
    }
    EndToEnd::TearDown();
  }
  std::string ibus(const std::string& words) const {
    return sh_out("HOME=" + ibus_home.string() + " ibus " + words + " 2>/dev/null");
  }

  fs::path ibus_home;
  pid_t daemon = -1;
  std::string address;
};

TEST_F(Compose, WordsComposedWithAnInputMethodReachTheShellWhole) {
  start_server();
  choose_server();
  env["GTK_IM_MODULE"] = "ibus";
  env["IBUS_ADDRESS"] = address;
  start_app();
  ASSERT_TRUE(logged("kept: shell 1 started by the helper (the drawer)")) << slurp(log());
  ASSERT_TRUE(shell_watched(1));
  click(900, 500);
  type("echo ");
  // "ibus engine NAME" ends with status 1 even when it sets the engine.
  (void)sh("HOME=" + ibus_home.string() + " ibus engine m17n:vi:telex");
  ASSERT_TRUE(wait_until([&] { return ibus("engine") == "m17n:vi:telex"; }, 10s)) << ibus("engine");
  // Telex: "ee" is ê and a closing "s" its acute accent; the blank commits.
  ASSERT_TRUE(sh("xdotool type --delay 150 'tieengs '"));
  key("Return");
  EXPECT_TRUE(shell_shows(1, "\ntiếng\n")) << shell_text(1);
  screenshot("composed");
  stop_app();
}

}  // namespace
