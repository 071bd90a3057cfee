// What one build of the tray reads from the app state record: the other
// servers' agents beside the chosen one's, and the follow status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tray/tray.h"

namespace {

namespace fs = std::filesystem;

// The app is made afresh for each test and without a framework handle, so `read` must also work
// where the autostart plugin cannot be reached.
class TrayRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because `mkdtemp` replaces the six X in place.
    char tmpl[] = "/tmp/ombrel-tray-read-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    app_ = std::make_shared<app::App>(app::Facts{.home = root_ / "home",
                                                 .data_dir = root_ / "data",
                                                 .log_file = root_ / "app.log",
                                                 .version = "0.1.28",
                                                 .build = "0.1.28 (2026-12-08, dbfdf6a)"},
                                      std::vector<nlohmann::json>{});
  }
  void TearDown() override {
    app_.reset();
    // With an error code the removal reports a failure there and does not throw out of the
    // clean-up.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A keeper that reports `working` agents, as one the front door keeps.
  helper::Keeper keeper(const std::string& key, std::uint32_t working) {
    auto keeper = helper::Keeper::routed(front_, key, root_ / key, nullptr);
    // The state is handed over directly, so the count is known at once and no helper has to run.
    keeper.take_routed({{"state", "running"}, {"working", working}}, std::nullopt);
    return keeper;
  }
  void hold(const std::string& origin, std::uint32_t working) {
    app_->others.with([&](std::vector<app::Other>& others) {
      others.push_back(app::Other{.file = std::nullopt,
                                  .origin = origin,
                                  .name = origin,
                                  .keeper = keeper(origin.substr(8), working)});
    });
  }

  fs::path root_;
  app::Shared app_;
  // The routed keepers are made from this one. `TearDown` lets go of the app, and the list in it,
  // while this member still exists.
  helper::Keeper front_ = helper::Keeper::front(
      "/tmp/ombrel-tray-read-front", helper::Shipped{}, "/tmp/ombrel-tray-read-front.log", nullptr,
      [](const fs::path&, const helper::Shipped&) -> helper::Prepared {
        // Answers that the helper is still pending, so none is prepared for the front keeper.
        return helper::Pending{"not in this test"};
      });
};

TEST_F(TrayRead, CountsTheOtherServersAgentsBesideTheChosenOnes) {
  EXPECT_EQ(tray::others_working(*app_), 0u);
  app_->keeper.set(keeper("first", 2));
  hold("https://b.example", 3);
  hold("https://c.example", 0);
  // 3 and not 5: the chosen server's 2 are left out here and join the sum only in `read`.
  EXPECT_EQ(tray::others_working(*app_), 3u);
  auto in = tray::read(*app_);
  EXPECT_EQ(in.helper.working, 5u);
  EXPECT_EQ(tray::lines(in.count, in.helper, in.keep_service).second,
            "5 agents working on this computer");
  // The sum is made from the record's own state, 2 + 3. Starting from `in.helper.working`, which
  // already holds the others, would count them twice and give 8.
  EXPECT_EQ(tray::quit_question(app_->helper_state().working + tray::others_working(*app_))
                ->second,
            "No new agents will start on this computer until you open it again. The 5 working "
            "now will finish their turn.");
}

TEST_F(TrayRead, ShowsTheFollowStatusLines) {
  app_->follow.edit([](follow::Status& s) {
    // No running build is set, and this one is then expected on the "Helper" line, between the
    // app's build and the note.
    s.builtin = "0.1.27 (2026-12-01, abc1234)";
    s.note = "Your server's helper is on its way.";
  });
  auto in = tray::read(*app_);
  EXPECT_EQ(in.view.app, "0.1.28 (2026-12-08, dbfdf6a)");
  auto lines = tray::build_lines(in.view);
  EXPECT_EQ(lines, (std::vector<std::string>{"Ombrel 0.1.28 (2026-12-08, dbfdf6a)",
                                              "Helper 0.1.27 (2026-12-01, abc1234)",
                                              "Your server's helper is on its way."}));
}

}  // namespace
