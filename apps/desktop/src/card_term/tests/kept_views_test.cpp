// Kept sessions shown in the card terminal's view are let go when the card
// terminal closes, and every kept view is let go when the main page loads
// another page; the shells keep running in their hosts.
#include "kept/place.h"
#include "kept/tests/support.h"
#include "card_term/view.h"

namespace {

using namespace kept_test;

class KeptViews : public KeptTest {
 protected:
  void SetUp() override {
    KeptTest::SetUp();
    card_host = std::make_unique<RecordingHost>(keeper, 7);
    drawer_host = std::make_unique<RecordingHost>(keeper, 8);
    own(7, kept::card_place("https://one.test", "c1"));
    own(8, "drawer");
    card = kept::ShownCard{"c1", "https://one.test"};
    ASSERT_TRUE(attach(kCardView, 7, card_page).contains("ok"));
    ASSERT_TRUE(attach(kDrawerView, 8, drawer_page).contains("ok"));
    ASSERT_EQ(kept::view_of(7), "card-term");
    ASSERT_EQ(kept::view_of(8), "drawer-term");
  }
  void TearDown() override {
    KeptTest::TearDown();
    card_host.reset();
    drawer_host.reset();
  }
  // Let go, not ended: the page is never told that its shell is gone.
  static bool let_go(Page& page) {
    std::this_thread::sleep_for(100ms);
    return !page.has_msg("gone");
  }
  std::unique_ptr<RecordingHost> card_host, drawer_host;
  std::shared_ptr<Page> card_page = std::make_shared<Page>();
  std::shared_ptr<Page> drawer_page = std::make_shared<Page>();
};

TEST_F(KeptViews, ClosingTheCardTerminalLetsGoOfTheSessionItsViewShows) {
  card_term::close(app, "the test closes it");
  EXPECT_EQ(kept::view_of(7), std::nullopt);
  EXPECT_EQ(call(kCardView, "kept_write", {{"id", 7}, {"data", "x"}}),
            json({{"err", "That terminal is not attached."}}));
  EXPECT_TRUE(let_go(*card_page));
  // The drawer's view is not the card's.
  EXPECT_EQ(kept::view_of(8), "drawer-term");
  EXPECT_EQ(call(kDrawerView, "kept_write", {{"id", 8}, {"data", "x"}}), json({{"ok", nullptr}}));
}

TEST_F(KeptViews, TheMainPageLoadingLetsGoOfEveryKeptViewOnce) {
  // Another window's load leaves them.
  card_term::main_page_loading(app, "page-1");
  EXPECT_EQ(kept::view_of(7), "card-term");
  EXPECT_EQ(kept::view_of(8), "drawer-term");
  EXPECT_EQ(log().find("kept: let go"), std::string::npos) << log();

  card_term::main_page_loading(app, "main");
  EXPECT_EQ(kept::view_of(7), std::nullopt);
  EXPECT_EQ(kept::view_of(8), std::nullopt);
  EXPECT_EQ(kept::terms([](kept::Terms& t) { return t.size(); }), 0u);
  EXPECT_TRUE(let_go(*card_page));
  EXPECT_TRUE(let_go(*drawer_page));
  const std::string line =
      "kept: let go of the terminals (the main page loaded another page); they keep running\n";
  EXPECT_NE(log().find(line), std::string::npos) << log();

  // With nothing attached there is nothing to say.
  card_term::main_page_loading(app, "main");
  EXPECT_EQ(log().find(line), log().rfind(line)) << log();
}

}  // namespace
