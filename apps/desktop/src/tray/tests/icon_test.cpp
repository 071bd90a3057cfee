// The tray on a real app: the icon made at install, a refresh after a change
// of the need count, also when the record tells of it, and the start-at-log-in
// item toggling the autostart entry (switching it on when the query fails).
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "framework/app.h"
#include "framework/plugins/desktop.h"
#include "framework/plugins/dialog.h"
#include "framework/tray.h"
#include "tray/tray.h"

namespace {

namespace fs = std::filesystem;

// Serves no page at all: each path is answered with none. The hashes are a member because
// `csp_hashes` returns a reference, which must stay valid after the call.
class NoPages final : public framework::assets::Assets {
 public:
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
  const framework::assets::CspHashes& csp_hashes() const override { return hashes_; }

 private:
  framework::assets::CspHashes hashes_;
};

// One app and one icon serve the whole suite, as `install` is meant to run once. The tests
// therefore share state, and those that raise the need count set it back to 0 before they end.
class TrayApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    // The process id keeps runs at the same time apart, and the removal clears what an earlier
    // process with the same id may have left.
    root_ = fs::temp_directory_path() / ("tray-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    framework::Context context;
    context.assets = std::make_shared<NoPages>();
    context.package = {"Ombrel", "1.0.0"};
    std::vector<std::unique_ptr<framework::Plugin>> plugins;
    // The entry is written below the test's own directory, so toggling start at log-in does not
    // touch the settings of the person who runs the tests.
    plugins.push_back(std::make_unique<framework::plugins::Autostart>(
        root_ / "autostart", "ombrel-test", "Ombrel", std::vector<std::string>{"/bin/true"}));
    plugins.push_back(std::make_unique<framework::plugins::Dialog>());
    auto handle = framework::App::build(std::move(context), framework::Hooks{}, std::move(plugins));
    ASSERT_TRUE(handle) << handle.error();
    handle_ = *handle;
    handle_->attach_for_tests();
    app_ = std::make_shared<app::App>(app::Facts{.handle = handle_,
                                                 .home = root_,
                                                 .data_dir = root_ / "data",
                                                 .log_file = root_ / "app.log",
                                                 .version = "1.0.0",
                                                 .build = "1.0.0-test"},
                                      std::vector<nlohmann::json>{});
    // The handle has to be in the app's facts by now: without one `install` returns before it
    // makes an icon.
    tray::install(app_);
  }
  static void TearDownTestSuite() {
    // The callbacks from `install` hold the app weakly, so they do not keep it alive past this
    // reset.
    app_.reset();
    handle_.reset();
    fs::remove_all(root_);
  }
  fs::path entry() const { return root_ / "autostart" / "ombrel-test.desktop"; }

  static inline fs::path root_;
  static inline std::shared_ptr<framework::App> handle_;
  static inline app::Shared app_;
};

TEST_F(TrayApp, InstallMakesTheIconAndARefreshFollowsTheNeedCount) {
  auto icon = framework::tray::Icon::find("main");
  ASSERT_TRUE(icon);
  auto model = icon->model();
  EXPECT_TRUE(model.has_image);
  EXPECT_TRUE(model.template_image);
  EXPECT_TRUE(model.menu_on_left_click);
  // The plain product name although the helper is not running: `install` sets a fixed tooltip, and
  // only `refresh` asks `face` for one. The last part of this test shows the difference.
  EXPECT_EQ(model.tooltip, "Ombrel");
  EXPECT_EQ(model.menu.front().id, "state");
  EXPECT_EQ(framework::menu::find(model.menu, "build0")->text, "Ombrel 1.0.0-test");

  app_->count = 3;
  tray::refresh(app_);
  // `model` is a copy taken at one moment, so it has to be asked for again after each refresh.
  model = icon->model();
  EXPECT_EQ(model.tooltip, "Ombrel: 3 need you");
  EXPECT_EQ(model.title, "3");
  EXPECT_EQ(model.menu.front().text, "3 things need you");

  app_->count = 0;
  tray::refresh(app_);
  model = icon->model();
  EXPECT_EQ(model.tooltip, "Ombrel: No new agents start on this computer");
  EXPECT_FALSE(model.title);
}

// Nothing calls `refresh` here. The icon is read straight after `status_changed`, with no wait, so
// the listener must have finished by the time that call returns.
TEST_F(TrayApp, TheRecordsStatusEventRefreshesTheIcon) {
  auto icon = framework::tray::Icon::find("main");
  ASSERT_TRUE(icon);
  app_->count = 5;
  app_->status_changed();
  EXPECT_EQ(icon->model().title, "5");
  app_->count = 0;
  app_->status_changed();
  EXPECT_FALSE(icon->model().title);
}

TEST_F(TrayApp, StartAtLogInTogglesTheAutostartEntry) {
  // Finds the icon and the item anew on each call, because every refresh replaces the whole menu.
  auto checked = [] {
    return framework::menu::find(framework::tray::Icon::find("main")->model().menu, "autostart")
        ->checked;
  };
  // Starts without even the directory, so the first choice must create it along with the entry.
  // The second choice then removes the entry.
  fs::remove_all(root_ / "autostart");
  ASSERT_TRUE(framework::tray::choose("main", "autostart"));
  EXPECT_TRUE(fs::is_regular_file(entry()));
  EXPECT_TRUE(checked());
  ASSERT_TRUE(framework::tray::choose("main", "autostart"));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(checked());

  // An entry that cannot be looked at (a link to itself): the query fails,
  // the item shows unchecked, and choosing it switches start at log-in on.
  fs::create_directories(entry().parent_path());
  // Following a link that points to itself fails with an error instead of saying "not there",
  // which is what makes the query fail.
  fs::create_symlink(entry(), entry());
  EXPECT_FALSE(tray::autostart_enabled(*app_));
  tray::refresh(app_);
  EXPECT_FALSE(checked());
  ASSERT_TRUE(framework::tray::choose("main", "autostart"));
  // `symlink_status` does not follow links, so this holds only if the looping link itself was
  // replaced by a real file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry())));
  EXPECT_TRUE(checked());
}

// Covers ids of disabled text rows as well as ids `menu` does not make. The whole menu is compared
// with a copy taken before, so a change to any row would show.
TEST_F(TrayApp, LinesOfTextAndUnknownIdsDoNothing) {
  auto before = framework::tray::Icon::find("main")->model();
  for (const char* id : {"state", "build0", "caffeine-error", "ombrel-close", "nothing"})
    tray::clicked(app_, id);
  EXPECT_EQ(framework::tray::Icon::find("main")->model().menu, before.menu);
  EXPECT_FALSE(app_->quitting);
}

}  // namespace
