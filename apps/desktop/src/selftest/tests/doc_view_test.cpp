// The self-test's report command, through the app's own dispatcher and
// bodies: whatever page calls it and with whatever arguments, its body
// refuses and nothing is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "main/bodies.h"
#include "main/dispatch/dispatcher.h"
#include "selftest/doc_view.h"

namespace {

namespace fs = std::filesystem;
using desktop_main::Caller;
using nlohmann::json;

struct Answer {
  int count = 0;
  bool ok = false;
  json value;
  std::mutex mutex;
  std::condition_variable done;
};

class OneCall : public desktop_main::Call {
 public:
  OneCall(Caller caller, std::shared_ptr<app::App> app, Answer& answer, json args)
      : caller_(std::move(caller)), app_(std::move(app)), answer_(answer), args_(std::move(args)) {}
  std::string_view command() const override { return "self_test_doc_view"; }
  const json* payload() const override { return &args_; }
  Caller caller() const override { return caller_; }
  std::shared_ptr<app::App> app_state() const override { return app_; }
  std::optional<desktop_main::Channel> channel(std::string_view, std::uint32_t) const override {
    return std::nullopt;
  }
  void answer(bool ok, json value) override {
    std::lock_guard lock(answer_.mutex);
    ++answer_.count;
    answer_.ok = ok;
    answer_.value = std::move(value);
    answer_.done.notify_all();
  }

 private:
  Caller caller_;
  std::shared_ptr<app::App> app_;
  Answer& answer_;
  json args_;
};

class InlineTasks : public desktop_main::Executor {
 public:
  void spawn(std::move_only_function<void()> task) override { task(); }
};

TEST(DocView, EveryPageAndEveryArgumentSetIsRefused) {
  char tmpl[] = "/tmp/ombrel-docview-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  auto app = std::make_shared<app::App>(
      app::Facts{.home = root, .data_dir = root, .log_file = root / "ombrel-app.log"},
      std::vector<json>{});
  app->set_origin("https://box.example");
  auto bodies = desktop_main::bodies();
  InlineTasks tasks;
  desktop_main::Dispatcher dispatcher(bodies, tasks);

  const Caller callers[] = {
      {"main", "main", "app://localhost/index.html"},
      {"main", "main", "https://box.example/"},
      {"card-term", "card-term", "app://localhost/term.html"},
      {"meters", "meters", "https://box.example/meters"},
  };
  const json argument_sets[] = {
      {{"action", "step"}},
      {{"action", "step"}, {"tag", "t"}, {"message", {{"any", 1}}}, {"ms", 12}, {"pid", -3}},
      {{"action", ""}, {"tag", nullptr}, {"message", nullptr}, {"ms", nullptr}, {"pid", nullptr}},
  };
  for (const auto& caller : callers) {
    for (const auto& args : argument_sets) {
      Answer answer;
      ASSERT_TRUE(dispatcher.invoke("self_test_doc_view", [&] {
        return std::make_unique<OneCall>(caller, app, answer, args);
      }));
      EXPECT_EQ(answer.count, 1);
      EXPECT_FALSE(answer.ok) << caller.url << " " << args;
      EXPECT_EQ(answer.value, selftest::kOnlySelfTestPage) << caller.url << " " << args;
    }
  }
  // Argument reading comes first: a call without its action never reaches the body.
  Answer missing;
  ASSERT_TRUE(dispatcher.invoke("self_test_doc_view", [&] {
    return std::make_unique<OneCall>(callers[0], app, missing, json::object());
  }));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value, selftest::kOnlySelfTestPage);
  // It changed nothing: no log was written.
  EXPECT_FALSE(fs::exists(root / "ombrel-app.log"));
  fs::remove_all(root);
}

}  // namespace
