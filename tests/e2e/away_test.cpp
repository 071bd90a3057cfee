// The server goes away while its page is in the main window: a link clicked
// then ends on the app's own unreachable screen, with nothing of the
// drawer's left over it, and its "Try again" brings the server's page back
// once the server is there again; a link from outside meanwhile keeps that
// screen.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/end_to_end.h"

namespace {

using namespace e2e;

TEST_F(EndToEnd, ALinkClickedWhileTheServerIsAwayShowsUnreachableWhichTriesAgain) {
  start_server();
  choose_server();
  const int chosen = port();
  start_app();
  ASSERT_TRUE(logged("start: reached " + origin + ": showing its page")) << slurp(log());
  ASSERT_TRUE(logged("kept: the drawer's view was laid over the page")) << slurp(log());
  ASSERT_TRUE(reported("drawer_term_show"));
  std::this_thread::sleep_for(1s);
  screenshot("away-1-page");

  stop_server();
  const auto from = slurp(log()).size();
  // The link to the server's other page, by its key on the page.
  click(1000, 130);
  key("n");
  ASSERT_TRUE(wait_until([&] {
    return log_since(from).find("window main: loaded the app's own screens") != std::string::npos;
  })) << log_since(from);
  std::this_thread::sleep_for(1s);  // the screen's first paint
  screenshot("away-2-unreachable");
  const std::string since = log_since(from);
  EXPECT_NE(since.find("kept: let go of the terminals"), std::string::npos) << since;
  EXPECT_EQ(since.find("kept: the drawer's view was laid over the page"), std::string::npos)
      << since;

  // A link from outside the app meanwhile reaches for the server again and
  // finds it away: the app's own screen stays, never the engine's error.
  const auto linked = slurp(log()).size();
  const pid_t second =
      spawn({(root / "bin" / "ombrel-desktop").string(), "ombrel://open?path=/other"}, env,
            root / "second.out");
  EXPECT_EQ(wait_exit(second, 30s), 0) << slurp(root / "second.out");
  ASSERT_TRUE(wait_until([&] {
    return log_since(linked).find("server: " + origin + ": Nothing") != std::string::npos;
  })) << log_since(linked);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(log_since(linked).find("window main: loaded the app's own screens"), std::string::npos)
      << "the screens stayed: " << log_since(linked);
  screenshot("away-3-linked");

  start_server(chosen);
  // "Try again" of the "Can't reach your Ombrel" screen.
  const auto back = reports("loaded").size();
  click(775, 317);
  ASSERT_TRUE(reported("loaded", back + 1)) << log_since(from);
  screenshot("away-4-back");
  stop_app();
}

}  // namespace
