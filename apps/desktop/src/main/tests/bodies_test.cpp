// The app's own bodies behind the dispatcher: checks that sit in front of a
// module's body are answered before the body runs.
#include "main/bodies.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "bridge/guards.h"
#include "caffeine/caffeine.h"
#include "main/dispatch/dispatcher.h"

namespace {

namespace fs = std::filesystem;
using desktop_main::Caller;

struct Answer {
  int count = 0;
  bool ok = false;
  nlohmann::json value;
};

class OneCall : public desktop_main::Call {
 public:
  OneCall(std::string command, Caller caller, std::shared_ptr<app::App> app, Answer& answer)
      : command_(std::move(command)), caller_(std::move(caller)), app_(std::move(app)), answer_(answer) {}
  std::string_view command() const override { return command_; }
  const nlohmann::json* payload() const override { return &args_; }
  Caller caller() const override { return caller_; }
  std::shared_ptr<app::App> app_state() const override { return app_; }
  std::optional<desktop_main::Channel> channel(std::string_view, std::uint32_t) const override {
    return std::nullopt;
  }
  void answer(bool ok, nlohmann::json value) override {
    ++answer_.count;
    answer_.ok = ok;
    answer_.value = std::move(value);
  }

 private:
  std::string command_;
  nlohmann::json args_ = nlohmann::json::object();
  Caller caller_;
  std::shared_ptr<app::App> app_;
  Answer& answer_;
};

class NoTasks : public desktop_main::Executor {
 public:
  void spawn(std::move_only_function<void()>) override { ADD_FAILURE() << "a sync command spawned"; }
};

TEST(Bodies, KeepAwakeAnswersServerPagesOnlyAndIsRefusedBeforeItsBodyRuns) {
  char tmpl[] = "/tmp/ombrel-bodies-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<nlohmann::json>{});
  auto bodies = desktop_main::bodies();
  NoTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);

  struct Case {
    Caller caller;
    const char* refusal;
  };
  const Case cases[] = {
      {{"term-1", "term-1", "app://localhost/term.html"}, bridge::kNotOurWindow},
      {{"update", "update", "app://localhost/index.html"}, bridge::kNotOurWindow},
      {{"main", "main", "https://box.example/"}, bridge::kNoServer},
  };
  for (const char* command : {"caffeine_on", "caffeine_off", "caffeine_status"}) {
    for (const auto& c : cases) {
      Answer answer;
      ASSERT_TRUE(dispatcher.invoke(command, [&] {
        return std::make_unique<OneCall>(command, c.caller, app, answer);
      }));
      EXPECT_EQ(answer.count, 1) << command;
      EXPECT_FALSE(answer.ok) << command << " from " << c.caller.window;
      EXPECT_EQ(answer.value, c.refusal) << command << " from " << c.caller.window;
    }
  }
  // The refusals came first: the controller was never made.
  EXPECT_EQ(caffeine::get(*app), nullptr);
  fs::remove_all(root);
}

}  // namespace
