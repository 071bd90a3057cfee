/*
 * Checks service_loaded against a fake systemctl, both its answer for several exit statuses and
 * the exact arguments it passes. The fake is found through PATH, so the fixture changes the
 * environment of the whole process and restores it afterwards.
 */
#include "takeover/service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The fake systemctl first on the search path, recording what it is asked.
class FakeSystemctl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("takeover-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    record_ = dir_ / "calls";
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    old_path_ = std::getenv("PATH");
    const std::string fakes = std::string(std::getenv("OMBREL_FAKES")) + "/systemctl";
    ::setenv("PATH", (fakes + ":" + old_path_).c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("FAKE_SYSTEMCTL_RECORD");
    ::unsetenv("FAKE_SYSTEMCTL_STATUS");
    std::filesystem::remove_all(dir_);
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
  EXPECT_TRUE(takeover::service_loaded("com.ombrel.helper"));
  for (const char* status : {"3", "4", "1"}) {
    ::setenv("FAKE_SYSTEMCTL_STATUS", status, 1);
    EXPECT_FALSE(takeover::service_loaded("com.ombrel.helper")) << status;
  }
  // Four calls were recorded by now; the first line stands for them.
  EXPECT_EQ(calls().substr(0, calls().find('\n')),
            "--user --quiet status com.ombrel.helper.service");
}

TEST_F(FakeSystemctl, NoServiceManagerMeansNotLoaded) {
  ::setenv("PATH", dir_.c_str(), 1);  // no systemctl at all
  // Here there is no exit status at all, unlike the nonzero ones above.
  EXPECT_FALSE(takeover::service_loaded("com.ombrel.helper"));
}

}  // namespace
