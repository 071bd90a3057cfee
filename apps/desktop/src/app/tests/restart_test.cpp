// Restarting the app into a new program that must show that it runs: real
// child processes (small shell programs) in place of the app's own.
#include "app/restart.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// The new program must show that it runs, then settle: run on for the
// settle time, or end well (status 0, a quit) before it; this app steps
// aside once it runs, and comes back when it fails after that.
TEST_F(Restart, TheNewProgramMustShowThatItRunsAndSettleBeforeThisOneEnds) {
  struct Case {
    const char* name;
    std::string body;
    bool quit_under_way;
    std::string error;  // empty: the restart goes ahead
    std::string logged;
    std::string sides;  // "a" stepped aside, "b" came back
  } cases[] = {
      {"runs on past the settle time", std::string(kShows) + "; exec sleep 30", false, "",
       "restart: process ", "a"},
      {"ends well before it settles", std::string(kShows) + "; exit 0", false, "",
       "runs on; this one ends", "a"},
      {"a quit under way", std::string(kShows) + "; sleep 30", true, "",
       "restart: a quit is under way, so the app does not start again", ""},
      {"ends at once", "exit 3", false, "it ended at once with status 3", "", ""},
      {"says nothing", "exec sleep 30", false, "it did not show that it runs within 2 seconds", "",
       ""},
      {"fails after it shows", std::string(kShows) + "; exit 5", false,
       "it ended 0 s after its window showed, with status 5", "", "ab"},
      {"killed after it shows", std::string(kShows) + "; kill -9 $$", false,
       "it ended 0 s after its window showed, by signal 9", "", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = app_running(c.body);
    app->quitting = c.quit_under_way;
    bool before_end = false;
    std::string sides;
    const Trial trial{.start = 2s,
                      .settle = 1s,
                      .step_aside = [&] { sides += "a"; },
                      .come_back = [&] { sides += "b"; }};
    auto ok = restart(app, [&] { before_end = true; }, trial);
    EXPECT_EQ(sides, c.sides);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << ok.error().why;
      EXPECT_TRUE(app->quitting);
      EXPECT_TRUE(before_end);
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error().why, c.error);
      EXPECT_FALSE(ok.error().says);
      EXPECT_FALSE(app->quitting);
      EXPECT_FALSE(before_end);
    }
    // A new program that runs on is this test's to end.
    const std::string text = log(), key = "restart: the app starts again as process ";
    if (auto at = text.find(key); at != std::string::npos)
      ::kill(std::stoi(text.substr(at + key.size())), SIGKILL);
    fs::remove(root_ / "ombrel-app.log");
  }
}

// A new program told which version it was installed as, and that is
// another, says the version it is and ends: the app goes on and hears both.
TEST_F(Restart, ANewProgramOfAnotherVersionSaysWhichAndTheAppGoesOn) {
  auto app = app_running(
      "eval \"printf 'version 0.1.28 (told %s)\\n' \\\"\\$OMBREL_RESTART_AS\\\" "
      ">&$OMBREL_RESTART_UP\"; exit 1");
  bool before_end = false;
  auto ok = restart(app, [&] { before_end = true; }, Trial{.start = 2s, .settle = 1s}, "0.1.30");
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().says, "0.1.28 (told 0.1.30)");
  EXPECT_EQ(ok.error().why, "its program says it is Ombrel 0.1.28 (told 0.1.30), not 0.1.30");
  EXPECT_FALSE(app->quitting);
  EXPECT_FALSE(before_end);
}

// The new program's side: before anything else, a program installed as
// another version than it is says so on the word and ends with status 1;
// one installed as its own version keeps the word for its window.
TEST_F(Restart, AProgramInstalledAsAnotherVersionSaysItAndEndsBeforeAnythingRuns) {
  struct Case {
    const char* as;
    int status;
    std::string word;
  } cases[] = {
      {"0.1.30", 1, "version 0.1.28\n"},
      {"0.1.28", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as);
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(up[0]);
      ::setenv(kRestartUp, std::to_string(up[1]).c_str(), 1);
      ::setenv(kRestartAs, c.as, 1);
      wait_for_previous("0.1.28");
      // Still here: the word is kept, and nothing was said yet.
      ::_exit(::getenv(kRestartAs) == nullptr ? 0 : 2);
    }
    ::close(up[1]);
    std::string word;
    char buf[64];
    for (ssize_t n; (n = ::read(up[0], buf, sizeof buf)) > 0;) word.append(buf, n);
    ::close(up[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(word, c.word);
  }
}

TEST_F(Restart, AProgramThatIsNotThereCannotStart) {
  auto app = app_running("exit 0");
  fs::remove(root_ / "program");
  auto ok = restart(app, {}, Trial{.start = 2s, .settle = 1s});
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().why, "it could not start: No such file or directory");
  EXPECT_FALSE(app->quitting);
}

// An app from before the new program kept the word for its window still
// holds the instance while it waits: the new program tells it at once and
// waits for it to end before it tries to be the instance again. Played by
// three processes: the test, the older app, and the new program it starts.
TEST_F(Restart, ANewProgramStartedByAnOlderAppTellsItAtOnceAndWaitsForItsEnd) {
  const fs::path said = root_ / "said";
  const pid_t older = ::fork();
  ASSERT_GE(older, 0);
  if (older == 0) {
    int up[2];
    if (::pipe(up) != 0) ::_exit(2);
    const pid_t me = ::getpid();
    if (::fork() == 0) {
      ::close(up[0]);
      ::setenv(kRestartUp, std::to_string(up[1]).c_str(), 1);
      ::setenv(kRestartAfter, std::to_string(me).c_str(), 1);
      wait_for_previous("0.1.30");
      const bool handed = hand_over_to_an_older_app();
      std::ofstream(said) << (handed ? "handed over" : "not handed over") << " "
                          << (::getppid() == me ? "before" : "after") << " its end";
      ::_exit(0);
    }
    ::close(up[1]);
    char word = 0;
    // The older app ends once told, as it did.
    ::_exit(::read(up[0], &word, 1) == 1 && word == '1' ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(older, &status, 0), older);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the older app was not told";
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::string text;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(said);
    std::getline(in, text);
    if (!text.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(text, "handed over after its end");
  // A start that no update began has nobody to hand over to.
  EXPECT_FALSE(hand_over_to_an_older_app());
}

}  // namespace
}  // namespace app
