// The desktop's colour scheme reaches the pages: a stand-in settings portal on
// a session bus of the test's own (dbus-run-session) says dark, then light,
// while the window is open; the page's prefers-color-scheme and the window's
// theme follow, with a theme event for its label.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "app_fixture.h"

namespace framework_test {
namespace {

namespace fs = std::filesystem;
namespace we = framework::window_event;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ColorScheme : public AppTest {
 protected:
  void add_hooks(framework::Hooks& hooks) override {
    hooks.run_event = [this](framework::App&, const framework::RunEvent& e) {
      if (auto* w = std::get_if<framework::WindowEvent>(&e))
        if (auto* t = std::get_if<we::ThemeChanged>(&w->event); t && w->label == "main")
          themes_.push_back(t->dark);
    };
  }
  void TearDown() override {
    if (portal_ > 0) {
      kill(portal_, SIGTERM);
      waitpid(portal_, nullptr, 0);
    }
    AppTest::TearDown();
  }
  void set_scheme(int n) { std::ofstream(dir_ / "scheme") << n << "\n"; }
  void start_portal() {
    dir_ = fs::temp_directory_path() / ("color-scheme-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::remove(dir_ / "record");
    set_scheme(1);
    auto program = fs::path(std::getenv("OMBREL_BUILD_DIR")) / "tests/fakes/portal/fake-portal";
    portal_ = fork();
    if (portal_ == 0) {
      execl(program.c_str(), program.c_str(), (dir_ / "scheme").c_str(),
            (dir_ / "record").c_str(), nullptr);
      _exit(127);
    }
    ASSERT_GT(portal_, 0);
    ASSERT_TRUE(pump_until([&] { return slurp(dir_ / "record").find("ready") != std::string::npos; }));
  }
  bool page_dark() { return eval("main", "matchMedia('(prefers-color-scheme: dark)').matches") == "true"; }
  fs::path dir_;
  pid_t portal_ = -1;
  std::vector<bool> themes_;
};

TEST_F(ColorScheme, PagesFollowThePortalsSettingWhileTheyRun) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus of its own";
  start_portal();
  open_main();
  ASSERT_TRUE(pump_until([&] { return page_dark(); }));
  EXPECT_TRUE(app_->window("main")->is_dark().value_or(false));
  set_scheme(2);
  kill(portal_, SIGHUP);
  ASSERT_TRUE(pump_until([&] { return !page_dark(); }));
  EXPECT_FALSE(app_->window("main")->is_dark().value_or(true));
  ASSERT_FALSE(themes_.empty());
  EXPECT_FALSE(themes_.back());
  // No preference: GTK's own settings decide (light here).
  set_scheme(1);
  kill(portal_, SIGHUP);
  ASSERT_TRUE(pump_until([&] { return page_dark(); }));
  set_scheme(0);
  kill(portal_, SIGHUP);
  ASSERT_TRUE(pump_until([&] { return !page_dark(); }));
}

}  // namespace
}  // namespace framework_test
