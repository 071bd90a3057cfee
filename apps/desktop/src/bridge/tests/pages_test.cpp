// The server pages' commands, called as the dispatcher calls their bodies.
#include "bridge/pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "bridge/guards.h"
#include "bridge/tests/servers.h"
#include "ombrels/tests/temp_app.h"

namespace bridge {
namespace {

using desktop_main::Caller;
using ombrels_test::TempApp;

const Caller kMain{"main", "main", kChosen + "/"};
const Caller kPage{"page-4", "page-4", kChosen + "/"};
const Caller kMeters{"meters", "meters", kChosen + "/meters"};
const Caller kOwnPage{"main", "main", "app://localhost/index.html"};

struct PagesTest : ::testing::Test {
  TempApp t;
  // With no chosen server the page guards would refuse the callers above.
  void SetUp() override { t.app->set_origin(kChosen); }
};

TEST_F(PagesTest, CountsOnlyFromTheMainWindow) {
  // Counts are capped at 9999, so 12000 is stored as 9999.
  ASSERT_TRUE(set_count(kMain, *t.app, 12000));
  EXPECT_EQ(t.app->count, 9999u);
  // Calls from page and meters windows succeed but change nothing; they are ignored, not refused.
  // The app's own page, further down, does get an error, and the count stays as it was.
  ASSERT_TRUE(set_count(kPage, *t.app, 3));
  ASSERT_TRUE(set_count(kMeters, *t.app, 3));
  EXPECT_EQ(t.app->count, 9999u);
  ASSERT_TRUE(set_count(kMain, *t.app, 0));
  EXPECT_EQ(t.app->count, 0u);
  ASSERT_TRUE(page_tabs(kMain, *t.app, 3));
  ASSERT_TRUE(page_tabs(kPage, *t.app, 7));
  EXPECT_EQ(t.app->tabs, 3u);
  EXPECT_EQ(set_count(kOwnPage, *t.app, 5).error(), kNotOurPage);
  EXPECT_EQ(t.app->count, 0u);
}

// The tray shows the need count and the follow note: the record is told of
// each change, and of nothing else.
TEST_F(PagesTest, TheMainWindowsCountAndASeenNoteTellTheStatus) {
  // The callback shares ownership of the counter because the app record that keeps it is a fixture
  // member and outlives this local.
  auto told = std::make_shared<std::atomic<int>>(0);
  t.app->on_status_changed([told] { ++*told; });
  ASSERT_TRUE(set_count(kPage, *t.app, 3));
  EXPECT_EQ(set_count(kOwnPage, *t.app, 5).error(), kNotOurPage);
  // Neither the ignored count nor the refused one may tell the status, so the total is still zero.
  EXPECT_EQ(*told, 0);
  ASSERT_TRUE(set_count(kMain, *t.app, 3));
  EXPECT_EQ(*told, 1);
  ASSERT_TRUE(helper_note_seen(kMain, *t.app));
  EXPECT_EQ(*told, 2);
}

TEST_F(PagesTest, ProblemsGoOnlyToTheMainWindow) {
  t.app->problem("The helper stopped", "here", "exit 3");
  // A page window gets an empty list rather than an error, and its call must not use up the
  // problem that the main window takes next.
  EXPECT_EQ(*take_problems(kPage, *t.app), nlohmann::json::array());
  auto taken = take_problems(kMain, *t.app);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_EQ((*taken)[0]["what"], "The helper stopped");
  // Taking empties the list, so each problem is handed over once.
  EXPECT_EQ(*take_problems(kMain, *t.app), nlohmann::json::array());
  EXPECT_EQ(take_problems(Caller{"update", "update", kChosen + "/"}, *t.app).error(),
            kNotOurWindow);
}

TEST_F(PagesTest, PageErrorsAreCutAndKeptOnOneLine) {
  ASSERT_TRUE(log_page_error(kPage, *t.app, std::string(5000, 'e')));
  // Each control character becomes one space: the carriage return and the escape leave two before
  // "[31m", and U+0085 with the space after it leaves two before "end".
  ASSERT_TRUE(log_page_error(kMain, *t.app, "line one\nline two\r\x1b[31m\xc2\x85 end"));
  auto log = t.log();
  EXPECT_NE(log.find(" page error (page-4): " + std::string(2000, 'e') + "\n"), std::string::npos);
  // No run of 2001 means the 5000 characters were cut to exactly 2000.
  EXPECT_EQ(log.find(std::string(2001, 'e')), std::string::npos);
  EXPECT_NE(log.find(" page error (main): line one line two  [31m  end\n"), std::string::npos)
      << log;
  // Each character counts once, however many bytes it takes.
  std::string accents, kept;
  for (int i = 0; i < 3000; ++i) accents += "\xc3\xa9";
  for (int i = 0; i < 1000; ++i) kept += "\xc3\xa9";
  // 1000 one-byte and 1000 two-byte characters fill the limit of 2000, although they take 3000
  // bytes.
  EXPECT_EQ(page_error_line("main", std::string(1000, 'a') + accents),
            "page error (main): " + std::string(1000, 'a') + kept);
  EXPECT_EQ(log_page_error(kOwnPage, *t.app, "x").error(), kNotOurPage);
}

TEST_F(PagesTest, BarsAndTheWaitingPath) {
  ASSERT_TRUE(bar_ready(kPage, *t.app));
  // Set after the page window's bar is ready, so it is the main window's bar_ready that uses up
  // the waiting path.
  t.app->open_later.set("/notes");
  ASSERT_TRUE(bar_ready(kMain, *t.app));
  EXPECT_EQ(t.app->open_later.get(), std::nullopt);
  EXPECT_EQ(t.app->bars_ready.get(), (std::set<std::string>{"main", "page-4"}));
  ASSERT_TRUE(bar_gone(kPage, *t.app));
  EXPECT_EQ(t.app->bars_ready.get(), (std::set<std::string>{"main"}));
  // A window of the app showing an unknown server is refused, whatever its label.
  EXPECT_EQ(bar_ready(Caller{"door", "door", "https://b.example/"}, *t.app).error(), kNotOurPage);
}

TEST_F(PagesTest, WhichComputer) {
  // Without a machine.json the call still succeeds, with a JSON null; once the file is there, its
  // "machine" value is answered as "id".
  EXPECT_EQ(*which_computer(kMain, *t.app), nullptr);
  TempApp::write(t.root / ".ombrel" / "machine.json", R"({"machine": "m-7", "name": "Desk"})");
  EXPECT_EQ(which_computer(kMain, *t.app)->dump(), R"({"id":"m-7","name":"Desk"})");
}

}  // namespace
}  // namespace bridge
