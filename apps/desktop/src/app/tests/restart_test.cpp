// Restarting the app into a new program that must show that it runs: real
// child processes (small shell programs) in place of the app's own.
#include "app/restart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/app-restart-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }

  // An app whose restart starts the shell program `body`.
  Shared app_running(const std::string& body) {
    const fs::path program = root_ / "program";
    std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
    ::chmod(program.c_str(), 0755);
    Facts facts;
    facts.home = root_ / ".ombrel";
    facts.data_dir = root_ / "data";
    facts.log_file = root_ / "ombrel-app.log";
    facts.version = "0.1.30";
    facts.build = "0.1.30 (2026-12-01, abcdef1)";
    facts.restart_args = {program.string()};
    return std::make_shared<App>(std::move(facts), std::vector<nlohmann::json>{});
  }
  std::string log() const {
    std::ifstream in(root_ / "ombrel-app.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
};

// The program's first act: the byte on the descriptor it was handed.
constexpr const char* kShows = "eval \"printf 1 >&$OMBREL_RESTART_UP\"";

TEST_F(Restart, TheNewProgramMustShowThatItRunsBeforeThisOneEnds) {
  struct Case {
    const char* name;
    std::string body;
    bool quit_under_way;
    std::string error;  // empty: the restart goes ahead
    std::string logged;
  } cases[] = {
      {"shows it runs", std::string(kShows) + "; sleep 1", false, "",
       "restart: the app starts again as process "},
      {"a quit under way", std::string(kShows) + "; sleep 30", true, "",
       "restart: a quit is under way, so the app does not start again"},
      {"ends at once", "exit 3", false, "it ended at once with status 3", ""},
      {"says nothing", "exec sleep 30", false, "it did not show that it runs within 2 seconds", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = app_running(c.body);
    app->quitting = c.quit_under_way;
    bool before_end = false;
    auto ok = restart(app, [&] { before_end = true; }, 2s);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << ok.error();
      EXPECT_TRUE(app->quitting);
      EXPECT_TRUE(before_end);
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error(), c.error);
      EXPECT_FALSE(app->quitting);
      EXPECT_FALSE(before_end);
    }
    fs::remove(root_ / "ombrel-app.log");
  }
}

TEST_F(Restart, AProgramThatIsNotThereCannotStart) {
  auto app = app_running("exit 0");
  fs::remove(root_ / "program");
  auto ok = restart(app, {}, 2s);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error(), "it could not start: No such file or directory");
  EXPECT_FALSE(app->quitting);
}

}  // namespace
}  // namespace app
