// Ensuring the current build before a takeover: the server file read again
// from the stand-in server, the follow run, and the wait for the restarted
// helper on a clock the test moves.
#include "follow/ensure.h"

#include <gtest/gtest.h>

#include "follow/tests/builds.h"

#include "fakes/server/server.h"
#include "fixture.h"
#include "recording_host.h"

namespace follow {
namespace {

using namespace follow::testing;
using namespace std::chrono_literals;


class EnsureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
    dir_ = temp_folder("ensure");
    key_ = make_key(dir_, "maker");
    host_.root_ = dir_ / "root";
    set_shipped(shared_, kShipped, std::nullopt);
    keeper_->set({"running", kShipped, false, false, 0, 0, std::nullopt});
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stand-in server names its build, served from /app/ and signed.
  void serve_build() {
    TarWriter t;
    t.file("helper.json", helper_json(kServer, "linux-x64"));
    t.file("ombrel", "#!/bin/sh\n", 0755);
    t.file("ombrel.code.json", "{}");
    t.file("ombrel.code.json.sig", "sig");
    std::string archive = t.gzip();
    nlohmann::json app = {
        {"ombrel", 1},
        {"name", "Home"},
        {"web", server_.origin()},
        {"api", server_.origin()},
        {"anonKey", "k"},
        {"app",
         {{"helper",
           {{"build", kServer},
            {"linux-x64",
             {{"url", "/app/helper.tar.gz"}, {"signature", sign(dir_, "maker", archive)}}}}}}}};
    server_.serve("/ombrel-app.json", app.dump(), 200, "application/json");
    server_.serve("/app/helper.tar.gz", archive);
  }
  base::Status ensure() { return ensure_current(shared_, host_, keeper_, key_, Network{}); }

  fs::path dir_;
  std::string key_;
  fakes::Server server_{fakes::Server::Scheme::Http};
  base::ManualClock clock_;
  Shared shared_{clock_};
  RecordingHost host_{shared_, clock_};
  std::shared_ptr<FakeKeeper> keeper_ = std::make_shared<FakeKeeper>();
};

TEST_F(EnsureTest, FollowsTheServerThenWaitsForTheRestartedHelper) {
  serve_build();
  host_.origin_ = server_.origin();
  // The helper comes back at the server's build ten seconds after the restart.
  host_.on_pause = [&] {
    if (host_.pauses * 300 >= 10'000) keeper_->set({"running", kServer, false, false, 0, 0, {}});
  };
  ASSERT_TRUE(ensure());
  EXPECT_EQ(host_.stored.size(), 1u);
  EXPECT_EQ(shared_.copy().copy->build, kServer);
  EXPECT_EQ(keeper_->restarts, 1);
  EXPECT_EQ(host_.pauses, 34);  // the first look that sees it
  EXPECT_EQ(shared_.copy().switching->first, kServer);

  // Already there: nothing more.
  EXPECT_TRUE(ensure());
  EXPECT_EQ(keeper_->restarts, 1);
  EXPECT_EQ(server_.hits("/app/helper.tar.gz"), 1);
}

TEST_F(EnsureTest, AHelperThatDoesNotComeBackInThirtySeconds) {
  keeper_->set({"held", kShipped, false, false, 0, 0, {}});  // the build, but held
  EXPECT_EQ(ensure().error(), "The app's helper did not start as " + kShipped +
                                  " in time. Nothing was taken over; try again.");
  EXPECT_EQ(keeper_->restarts, 1);
  EXPECT_EQ(host_.pauses, 100);
  EXPECT_TRUE(host_.stored.empty());  // no origin: nothing fetched
}

TEST_F(EnsureTest, BehindWhileTheServersBuildIsStillComing) {
  host_.origin_ = "http://127.0.0.1:1";  // unreachable: the status decides
  shared_.edit([](Status& s) {
    s.expected = kServer;
    s.getting = true;
  });
  EXPECT_EQ(ensure().error(),
            "This app's helper " + kShipped + " is older than your server's, " + kServer +
                ", and the app does not have your server's yet. It is still being "
                "fetched. Nothing was taken over.");
  EXPECT_EQ(keeper_->restarts, 0);

  // A known problem and nothing coming: the app runs what it has.
  shared_.edit([](Status& s) {
    s.getting = false;
    s.problem = "It failed.";
  });
  EXPECT_TRUE(ensure());
  EXPECT_EQ(keeper_->restarts, 0);  // it already runs the shipped build
}

TEST_F(EnsureTest, WithAFrontDoorTheFrontDoorRefreshesAndNothingIsRestarted) {
  serve_build();
  host_.origin_ = server_.origin();
  host_.front = true;
  keeper_->set({"starting", kShipped, false, false, 0, 0, {}});
  host_.on_pause = [&] {
    if (host_.pauses == 3) keeper_->set({"running", kShipped, false, false, 0, 0, {}});
  };
  ASSERT_TRUE(ensure());
  EXPECT_EQ(host_.refreshed, std::vector<std::string>{server_.origin() + " (waited)"});
  EXPECT_EQ(host_.stored.size(), 1u);
  EXPECT_EQ(keeper_->restarts, 0);
  EXPECT_EQ(server_.hits("/app/helper.tar.gz"), 0);
}

}  // namespace
}  // namespace follow
