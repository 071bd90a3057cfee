// The drawer of an app that has no helper: it says why no terminal can start
// rather than offering a new one that does nothing.
#include "tests/e2e/end_to_end.h"

namespace e2e {
namespace {

TEST_F(EndToEnd, WithoutAHelperTheDrawerSaysWhyAndStartsNoShell) {
  fs::remove(root / "bin" / "ombrel");
  start_server();
  choose_server();
  start_app();
  ASSERT_TRUE(logged("kept: the drawer's view was laid over the page")) << slurp(log());
  EXPECT_TRUE(logged("problem: keeper: The app's helper could not be found in the app"))
      << slurp(log());
  ASSERT_TRUE(logged("window main: shown")) << slurp(log());
  std::this_thread::sleep_for(2s);  // the drawer's first paint
  screenshot("drawer-without-helper");
  EXPECT_EQ(slurp(log()).find("kept: shell"), std::string::npos) << slurp(log());
  stop_app();
}

}  // namespace
}  // namespace e2e
