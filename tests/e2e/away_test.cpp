// The server goes away while its page is in the main window: a link clicked
// then ends on the app's own unreachable screen, with nothing of the
// drawer's left over it, and its "Try again" brings the server's page back
// once the server is there again.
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

  start_server(chosen);
  // "Try again" of the "Can't reach your Ombrel" screen.
  const auto back = reports("loaded").size();
  click(775, 317);
  ASSERT_TRUE(reported("loaded", back + 1)) << log_since(from);
  screenshot("away-3-back");
  stop_app();
}

}  // namespace
