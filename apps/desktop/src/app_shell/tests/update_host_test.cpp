// The update over the real app state record and framework app, under the
// test's X server: the update window opened and closed, the main window's
// update screen, and the preference the person's later is kept in.
#include "app_shell/update_host.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "framework/app.h"
#include "recording_host.h"
#include "update/window.h"

namespace update {
namespace {

// The update's state is one record for the whole process, so it is reset on both sides of each
// test. On the way down the app goes first, so the reset comes after whatever its end still
// changes.
class AppHostTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    testing::reset_state();
  }
  void TearDown() override {
    AppFixture::TearDown();
    testing::reset_state();
  }
  // Returns a copy taken under the lock, so a check never reads a record that is half changed.
  Status status() {
    std::lock_guard lock(STATUS().lock);
    return STATUS().status;
  }
};

TEST_F(AppHostTest, TheUpdateWindowOpensAndItsCloseForgetsThePersonsCheck) {
  {
    // Stands for the result of a finished check. The lock ends with this block because status()
    // takes it again on this thread.
    std::lock_guard lock(STATUS().lock);
    STATUS().status.check_error = "no server";
    STATUS().status.check_version = "0.1.30";
  }
  show(app_shell::update_host_of(app_));
  // The flag is set at once, while the window itself has to be waited for.
  EXPECT_TRUE(status().window_open);
  ASSERT_TRUE(pump_until([&] { return handle_->window("update").has_value(); }));
  (void)handle_->window("update")->close();
  ASSERT_TRUE(pump_until([&] { return !status().window_open; }));
  EXPECT_FALSE(status().check_error || status().check_version);
  EXPECT_TRUE(pump_until([&] { return !handle_->window("update"); }));
}

TEST_F(AppHostTest, ScreensAndTheLaterPreference) {
  auto host = app_shell::update_host_of(app_);
  EXPECT_FALSE(host->update_screen());
  EXPECT_FALSE(host->server_page_shown());
  // The fields are version, current version, reason, failed and restarting, as the JSON below
  // shows.
  const UpdateScreen shown{"0.1.30", "0.1.28", "Your server moved to 0.1.30.", false, true};
  host->set_update_screen(shown);
  EXPECT_EQ(host->update_screen(), shown);
  EXPECT_EQ(app::to_json(app_->screen()),
            R"({"screen":"update","version":"0.1.30","current":"0.1.28",)"
            R"("reason":"Your server moved to 0.1.30.","failed":false,"restarting":true})");

  EXPECT_FALSE(host->later_version());
  app_->prefs().edit([](prefs::Prefs& p) { p.later_version = "0.1.30"; });
  EXPECT_EQ(host->later_version(), "0.1.30");
  host->clear_later_version();
  EXPECT_FALSE(app_->prefs().load().later_version);
  EXPECT_EQ(host->version(), "0.1.28");
}

}  // namespace
}  // namespace update
