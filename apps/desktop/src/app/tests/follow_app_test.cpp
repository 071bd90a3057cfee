// The app's follow run end to end: a stand-in server's app file offers a
// helper build for this system, its archive is made by GNU tar and signed by
// Debian's minisign with the build's own development key, and a real keeper
// runs the fake helper, first as shipped, then from the copy the run placed.
#include "app/follow_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/chosen_helper.h"
#include "app_fixture.h"
#include "fakes/server/server.h"
#include "framework/app.h"
#include "platform/security/digest.h"
#include "server/server_file.h"

namespace {

using app_test::AppFixture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kShipped = "0.1.2065 (2026-11-01, 1111111)";
const std::string kServers = "0.1.2070 (2026-12-08, abcdef1)";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

int sh(const std::string& command) {
  return std::system(command.c_str());
}

class FollowApp : public AppFixture {
 protected:
  void edit_facts(app::Facts& facts) override {
    fakes_ = std::getenv("OMBREL_FAKES");
    facts.programs = fakes_ + "/ombrel";
    facts.restart_args = {"/bin/true"};
    // The background service is not loaded here.
    ::setenv("PATH", (fakes_ + "/systemctl:" + std::getenv("PATH")).c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_STATUS", "3", 1);
  }
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      ::unsetenv(v);
    AppFixture::SetUp();
    record_ = root_ / "record";
    app::helper_event(app_, {{"event", "keeper"}});
    listener_ =
        handle_->listen("ombrel:follow", [this](const nlohmann::json& v) { heard_.push_back(v); });
  }
  void TearDown() override {
    handle_->unlisten(listener_);
    ::unsetenv("OMBREL_FAKE_SCENARIO");
    AppFixture::TearDown();
  }
  // The fake helper's scenario: its hello names `build`; every run notes its start in `record_`.
  fs::path scenario(const std::string& name, const std::string& build) {
    const auto path = root_ / name;
    put(path,
        nlohmann::json{
            {"hello", {{"event", "hello"}, {"state", "running"}, {"talk", 1}, {"build", build}}},
            {"record", record_.string()}}
            .dump());
    return path;
  }
  bool keeper_until(const std::function<bool()>& done) {
    return pump_until(
        [&] {
          if (done()) return true;
          clock_.advance(100ms);
          return false;
        },
        30s);
  }
  std::vector<nlohmann::json> starts() {
    std::vector<nlohmann::json> out;
    std::istringstream lines(slurp(record_));
    for (std::string line; std::getline(lines, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_object() && entry.contains("argv")) out.push_back(entry);
    }
    return out;
  }

  std::string fakes_;
  fs::path record_;
  fakes::Server server_{fakes::Server::Scheme::Http};
  std::uint64_t listener_ = 0;
  std::vector<nlohmann::json> heard_;  // on the loop's thread only
};

TEST_F(FollowApp, FetchesChecksUnpacksAndMovesTheHelperOntoTheServersBuild) {
  const char* secret = std::getenv("OMBREL_DEV_UPDATE_SECRET");
  if (!secret || !*secret) GTEST_SKIP() << "this build trusts a release key";

  // The server's build: what unpacking needs (the gatekeeper's code list
  // included), packed by GNU tar; its program is the fake helper, telling
  // the server's build.
  const fs::path pack = root_ / "pack";
  fs::create_directories(pack);
  put(pack / "helper.json", nlohmann::json{{"build", kServers}, {"system", "linux-x64"}}.dump());
  put(pack / "ombrel.code.json", "{}");
  put(pack / "ombrel.code.json.sig", "sig");
  put(pack / "ombrel",
      fmt::format("#!/bin/sh\nOMBREL_FAKE_SCENARIO='{}' exec '{}/ombrel/ombrel' \"$@\"\n",
                  scenario("followed.json", kServers).string(), fakes_));
  const fs::path archive = root_ / "helper.tar.gz", signature = root_ / "helper.tar.gz.minisig";
  ASSERT_EQ(sh(fmt::format("tar --create --gzip --file '{}' -C '{}' helper.json ombrel "
                           "ombrel.code.json ombrel.code.json.sig",
                           archive.string(), pack.string())),
            0);
  ASSERT_EQ(sh(fmt::format("minisign -S -q -s '{}' -m '{}' -x '{}' </dev/null >/dev/null 2>&1",
                           secret, archive.string(), signature.string())),
            0);
  const std::string bytes = slurp(archive);
  server_.serve("/app/helper-linux-x64.tar.gz", bytes);
  server_.serve("/ombrel-app.json",
                nlohmann::json{{"ombrel", 1},
                               {"name", "Home"},
                               {"web", "/"},
                               {"api", "/api"},
                               {"anonKey", "k"},
                               {"app",
                                {{"helper",
                                  {{"build", kServers},
                                   {"linux-x64",
                                    {{"url", "/app/helper-linux-x64.tar.gz"},
                                     {"signature", security::base64(slurp(signature))}}}}}}}}
                    .dump(),
                200, "application/json");

  // The app runs the shipped helper before any server is chosen; then the
  // stand-in server is chosen and its app file read.
  ::setenv("OMBREL_FAKE_SCENARIO", scenario("shipped.json", kShipped).c_str(), 1);
  app::start_keeper(app_);
  ASSERT_TRUE(keeper_until([&] { return app_->helper_state().build == kShipped; })) << log();
  const auto shipped_program = app_->keeper.get()->program();
  ASSERT_TRUE(shipped_program);
  app_->set_origin(server_.origin());
  auto file = server::fetch(server_.origin());
  ASSERT_TRUE(file) << file.error().debug();
  app::follow_server(app_, *file);

  // The copy is in bin, whole.
  const auto copy = app_->follow.copy().copy;
  ASSERT_TRUE(copy) << log();
  EXPECT_EQ(copy->build, kServers);
  EXPECT_EQ(copy->folder.parent_path(), facts_.home / "bin");
  EXPECT_TRUE(copy->folder.filename().string().starts_with("server-"));
  EXPECT_EQ(copy->folder.filename().string().size(), 7u + 16u);
  ASSERT_EQ(sh(fmt::format("sha256sum '{}' | cut -c1-64 > '{}'", archive.string(),
                           (root_ / "sum").string())),
            0);
  EXPECT_EQ(slurp(copy->folder / ".whole"), "server " + slurp(root_ / "sum"));
  EXPECT_EQ(slurp(copy->folder / "helper.json"), slurp(pack / "helper.json"));
  EXPECT_EQ(server_.hits("/app/helper-linux-x64.tar.gz"), 1);

  // The run published twice: while getting, then with the copy.
  ASSERT_TRUE(pump_until([&] { return heard_.size() >= 2; })) << heard_.size();
  EXPECT_EQ(heard_[0]["getting"], true);
  EXPECT_EQ(heard_[0]["expected"], kServers);
  EXPECT_EQ(heard_[0]["wouldRun"], nullptr);
  EXPECT_EQ(heard_[1]["getting"], false);
  EXPECT_EQ(heard_[1]["wouldRun"], kServers);
  EXPECT_EQ(heard_[1]["problem"], nullptr);

  // Nothing worked, so the helper was restarted onto the copy.
  EXPECT_TRUE(logged("follow: restarting the helper (" + kShipped + " → " + kServers + ")"));
  ASSERT_TRUE(keeper_until([&] {
    return app_->helper_state().build == kServers && app_->helper_state().state == "running";
  })) << log();
  EXPECT_EQ(app_->keeper.get()->program(), (copy->folder / "ombrel").string());
  EXPECT_NE(*shipped_program, (copy->folder / "ombrel").string());
  const auto runs = starts();
  ASSERT_EQ(runs.size(), 2u) << slurp(record_);
  EXPECT_NE(runs[0]["pid"], runs[1]["pid"]);
  // Only the helper's move published again since.
  ASSERT_TRUE(pump_until([&] { return heard_.back()["running"] == kServers; }));
  EXPECT_EQ(heard_.size(), 3u);
}

}  // namespace
