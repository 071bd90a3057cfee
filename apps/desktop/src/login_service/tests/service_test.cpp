/*
 * Tests the login service against a fake systemctl that is steered through environment variables
 * and records the arguments of its runs. The fixture puts the fake first on the search path and
 * afterwards restores the path, the variables and the process-wide settings, so that one test does
 * not leak into the next. The tests cover the status question, the choice of program, the error
 * texts and the removal of a service, by the returned values, the recorded lines and the files
 * left on disk.
 */
#include "login_service/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The fake systemctl first on the search path, recording what it is asked.
class FakeSystemctl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("takeover-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    record_ = dir_ / "calls";
    old_path_ = std::getenv("PATH");
    // OMBREL_FAKES must be set to the folder that holds the fakes, because a std::string cannot be
    // made from a null pointer.
    const std::string fakes = std::string(std::getenv("OMBREL_FAKES")) + "/systemctl";
    ::setenv("PATH", (fakes + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    for (const char* name : {"FAKE_SYSTEMCTL_RECORD", "FAKE_SYSTEMCTL_STATUS",
                             "FAKE_SYSTEMCTL_STATUS_STOP", "FAKE_SYSTEMCTL_STDERR",
                             "FAKE_SYSTEMCTL_ACTIVE"})
      ::unsetenv(name);
    login_service::set_program("systemctl");
    // This leaves the folder set to none, not unset, so a later test reaches no real unit files
    // unless it sets a folder itself.
    login_service::set_unit_folder(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  // The lines recorded so far, one per run.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    // Before the first run there is no record file; the stream then fails to open and the result
    // is empty.
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string calls() const {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir_, record_;
  std::string old_path_;
};

TEST_F(FakeSystemctl, LoadedOnlyWhenTheUserUnitIsActive) {
  EXPECT_TRUE(login_service::service_loaded("com.ombrel.helper"));
  // Any exit status other than 0 must count as not loaded, whatever its cause.
  for (const char* status : {"3", "4", "1"}) {
    ::setenv("FAKE_SYSTEMCTL_STATUS", status, 1);
    EXPECT_FALSE(login_service::service_loaded("com.ombrel.helper")) << status;
  }
  // Only the first recorded line is compared, as the loop above added three more runs.
  EXPECT_EQ(calls().substr(0, calls().find('\n')),
            "--user --quiet status com.ombrel.helper.service");
}

TEST_F(FakeSystemctl, NoServiceManagerMeansNotLoaded) {
  ::setenv("PATH", dir_.c_str(), 1);  // no systemctl at all
  // The spawn itself fails here, so this covers the path where no exit status exists at all.
  EXPECT_FALSE(login_service::service_loaded("com.ombrel.helper"));
}

TEST_F(FakeSystemctl, TheProgramIsASetting) {
  ::setenv("PATH", dir_.c_str(), 1);  // not on the search path any more
  // A program name with a slash is run as a path, without a search, so the fake is found although
  // PATH no longer leads to it.
  login_service::set_program(std::string(std::getenv("OMBREL_FAKES")) + "/systemctl/systemctl");
  EXPECT_TRUE(login_service::service_loaded("com.ombrel.helper"));
  login_service::set_program((dir_ / "missing").string());
  EXPECT_FALSE(login_service::service_loaded("com.ombrel.helper"));
  // A program that could not start gives the system's text for the error number, not an empty
  // standard error.
  EXPECT_EQ(login_service::restart_service("com.ombrel.helper").error(), "No such file or directory");
}

TEST_F(FakeSystemctl, RestartAndStopFailWithTheTrimmedErrorText) {
  ASSERT_TRUE(login_service::restart_service("com.ombrel.helper"));
  ASSERT_TRUE(login_service::stop_service("com.ombrel.helper"));
  EXPECT_EQ(runs(), (std::vector<std::string>{"--user restart com.ombrel.helper.service",
                                              "--user stop com.ombrel.helper.service"}));
  ::setenv("FAKE_SYSTEMCTL_STATUS", "5", 1);
  ::setenv("FAKE_SYSTEMCTL_STDERR", "  Unit com.ombrel.helper.service not found. \n", 1);
  EXPECT_EQ(login_service::restart_service("com.ombrel.helper").error(),
            "Unit com.ombrel.helper.service not found.");
  ::unsetenv("FAKE_SYSTEMCTL_STDERR");
  // A failure without any error output is still a failure, with an empty text.
  EXPECT_EQ(login_service::stop_service("com.ombrel.helper").error(), "");
}

// One removal to try: the state before it, how the stop goes, and what must be left afterwards.
struct RemoveCase {
  const char* name;
  bool active;           // the unit runs before the removal
  const char* stop;      // the stop's exit status
  bool gone_after_stop;  // the stop ends the unit whatever its status
  const char* error;     // "" for success
  bool stopped;          // a stop was asked for
};

class Remove : public FakeSystemctl, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(Remove, StopsARunningServiceAndDeletesItsUnitFile) {
  const auto& c = GetParam();
  const auto units = dir_ / "units";
  std::filesystem::create_directories(units);
  login_service::set_unit_folder(units);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // removal looks for it.
  std::ofstream(units / "com.ombrel.helper.service") << "[Service]\n";
  const auto active = dir_ / "active";
  // When the stop is to end the unit, a file stands for the running unit, so that the status can
  // change between two questions. Otherwise one fixed status answers both, and the unit looks the
  // same before and after the stop.
  if (c.gone_after_stop) {
    ::setenv("FAKE_SYSTEMCTL_ACTIVE", active.c_str(), 1);
    if (c.active) std::ofstream(active) << "";
  } else if (!c.active) {
    ::setenv("FAKE_SYSTEMCTL_STATUS", "3", 1);
  }
  ::setenv("FAKE_SYSTEMCTL_STATUS_STOP", c.stop, 1);
  ::setenv("FAKE_SYSTEMCTL_STDERR", "Job for the unit failed.", 1);
  // In StopFailsButTheUnitIsGone the first status finds the unit running, the stop exits with 1
  // and the second status finds it gone, so the file is deleted and the result is a success.
  auto removed = login_service::remove_service("com.ombrel.helper");
  if (std::string(c.error).empty()) {
    EXPECT_TRUE(removed) << removed.error();
    EXPECT_FALSE(std::filesystem::exists(units / "com.ombrel.helper.service"));
  } else {
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), c.error);
    EXPECT_TRUE(std::filesystem::exists(units / "com.ombrel.helper.service"));
  }
  const auto all = runs();
  // Whole lines are compared, so the recorded status questions do not count as stops.
  EXPECT_EQ(std::count(all.begin(), all.end(), "--user stop com.ombrel.helper.service"),
            c.stopped ? 1 : 0);
}

// The last argument names each test after its case; googletest wants these names unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Takeover, Remove,
    ::testing::Values(
        RemoveCase{"NotLoaded", false, "0", false, "", false},
        RemoveCase{"Loaded", true, "0", true, "", true},
        RemoveCase{"StopFailsButTheUnitIsGone", true, "1", true, "", true},
        RemoveCase{"StopFailsAndTheUnitRuns", true, "1", false,
                   "systemd would not stop com.ombrel.helper: Job for the unit failed.", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeSystemctl, AMissingUnitFileIsNoFailure) {
  login_service::set_unit_folder(dir_ / "no-units");
  ::setenv("FAKE_SYSTEMCTL_STATUS", "3", 1);
  EXPECT_TRUE(login_service::remove_service("com.ombrel.helper"));
  // The path is put together from the folder and the label alone, so it is given although neither
  // the folder nor the file exists.
  EXPECT_EQ(login_service::unit_file("com.ombrel.helper"),
            dir_ / "no-units" / "com.ombrel.helper.service");
}

}  // namespace
