// `App::run` owns the process: each scenario runs in a child process (a
// death test) and reports on standard error what the app's hooks saw.
#include <cstdio>
#include <thread>

#include "app_fixture.h"

namespace framework_test {
namespace {

// Each piece ends in a semicolon, so the child's whole standard error is one string, such as
// "setup;ready;", which the tests match from ^ to $. A missing, repeated or misplaced piece fails
// the match, and so does stray output.
void say(const std::string& text) {
  std::fprintf(stderr, "%s;", text.c_str());
}

class Run : public ::testing::Test {
 protected:
  // This style runs the test binary afresh for the child instead of going on in a bare fork, so
  // GTK and the threads start from a clean process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// An event without a name here gives an empty string, which the hooks skip, so other events of the
// loop do not disturb the exact match.
std::string run_event_name(const framework::RunEvent& e) {
  if (std::holds_alternative<framework::run_event::Ready>(e)) return "ready";
  if (auto* x = std::get_if<framework::run_event::ExitRequested>(&e))
    return "exit-requested " + (x->code ? std::to_string(*x->code) : std::string("none"));
  if (std::holds_alternative<framework::run_event::Exit>(e)) return "exit";
  if (std::holds_alternative<framework::run_event::Reopen>(e)) return "reopen";
  return "";
}

TEST_F(Run, SetUpRunsOnceWhenReadyAndAnExitWithACodeEndsTheProcessWithIt) {
  EXPECT_EXIT(
      {
        gtk_init(nullptr, nullptr);
        framework::Hooks hooks;
        hooks.setup = [](framework::App& app) {
          say("setup");
          // Jobs from another thread reach the loop's thread through its proxy.
          std::thread([&app] {
            // The job is queued before the exit from the same thread, so "job on main" is expected
            // ahead of "exit-requested 3".
            app.run_on_main(
                [] { say(appkit::is_main_thread() ? "job on main" : "job elsewhere"); });
            app.exit(3);
          }).detach();
        };
        hooks.run_event = [](framework::App&, const framework::RunEvent& e) {
          if (auto name = run_event_name(e); !name.empty()) say(name);
        };
        auto app = framework::App::build(test_context(), std::move(hooks));
        if (!app) std::abort();
        (*app)->run();
      },
      ::testing::ExitedWithCode(3), "^setup;ready;job on main;exit-requested 3;exit;$");
}

TEST_F(Run, ClosingTheLastWindowAsksToEndWithoutACodeAndMayBeRefused) {
  EXPECT_EXIT(
      {
        gtk_init(nullptr, nullptr);
        framework::Hooks hooks;
        hooks.setup = [](framework::App& app) {
          // The only window goes while setup still runs, so the request to end comes from losing
          // the last window and carries no code: "exit-requested none".
          if (!app.create_window({.label = "main"},
                                 {.label = "main", .url = framework::App::page_url("index.html")}))
            std::abort();
          (void)app.window("main")->destroy();
        };
        hooks.run_event = [](framework::App& app, const framework::RunEvent& e) {
          auto name = run_event_name(e);
          if (name.empty() || name == "ready") return;
          say(name);
          auto* x = std::get_if<framework::run_event::ExitRequested>(&e);
          // Only the request without a code is refused. The one that `exit(0)` raises carries 0
          // and passes, which leads to "exit"; refusing that too would keep the child running.
          if (x && !x->code) {
            // The app lives on without windows until it asks to end itself.
            x->prevent_exit();
            app.exit(0);
          }
        };
        auto app = framework::App::build(test_context(), std::move(hooks));
        if (!app) std::abort();
        (*app)->run();
      },
      ::testing::ExitedWithCode(0), "^exit-requested none;exit-requested 0;exit;$");
}

}  // namespace
}  // namespace framework_test
