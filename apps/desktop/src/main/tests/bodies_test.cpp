// The app's own bodies behind the dispatcher: checks that sit in front of a
// module's body are answered before the body runs.
#include "main/bodies.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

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
  std::mutex mutex;
  std::condition_variable done;
  // Waits for the answer of a command that answers from another thread.
  void wait() {
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(20), [&] { return count > 0; });
  }
};

class OneCall : public desktop_main::Call {
 public:
  OneCall(std::string command, Caller caller, std::shared_ptr<app::App> app, Answer& answer,
          nlohmann::json args = nlohmann::json::object())
      : command_(std::move(command)),
        args_(std::move(args)),
        caller_(std::move(caller)),
        app_(std::move(app)),
        answer_(answer) {}
  std::string_view command() const override { return command_; }
  const nlohmann::json* payload() const override { return &args_; }
  Caller caller() const override { return caller_; }
  std::shared_ptr<app::App> app_state() const override { return app_; }
  std::optional<desktop_main::Channel> channel(std::string_view, std::uint32_t) const override {
    return std::nullopt;
  }
  void answer(bool ok, nlohmann::json value) override {
    std::lock_guard lock(answer_.mutex);
    ++answer_.count;
    answer_.ok = ok;
    answer_.value = std::move(value);
    answer_.done.notify_all();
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

class InlineTasks : public desktop_main::Executor {
 public:
  void spawn(std::move_only_function<void()> task) override { task(); }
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

TEST(Bodies, RemovingAServerIsForTheAppsOwnScreensOnly) {
  char tmpl[] = "/tmp/ombrel-bodies-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<nlohmann::json>{});
  app->set_origin("https://box.example");
  auto bodies = desktop_main::bodies();
  InlineTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);
  struct Case {
    Caller caller;
    nlohmann::json args;
    bool ok;
    nlohmann::json answer;
  };
  const Case cases[] = {
      {{"main", "main", "https://box.example/"}, {{"origin", "https://box.example"}}, false,
       bridge::kOnlyScreens},
      {{"main", "main", "app://localhost/index.html"},
       {{"origin", "https://x.example"}, {"next", nullptr}}, false,
       "That is not one of this app's Ombrels."},
      {{"main", "main", "app://localhost/index.html"}, {{"next", "https://x.example"}}, false,
       nullptr},
  };
  for (const auto& c : cases) {
    Answer answer;
    ASSERT_TRUE(dispatcher.invoke("remove_ombrel", [&] {
      return std::make_unique<OneCall>("remove_ombrel", c.caller, app, answer, c.args);
    }));
    answer.wait();
    EXPECT_EQ(answer.count, 1) << c.args;
    EXPECT_EQ(answer.ok, c.ok) << c.args;
    if (!c.answer.is_null()) EXPECT_EQ(answer.value, c.answer) << c.args;
  }
  // Nothing was removed: the chosen server stays.
  EXPECT_EQ(app->prefs().load().server, std::nullopt);
  EXPECT_EQ(app->origin(), "https://box.example");
  fs::remove_all(root);
}

}  // namespace
