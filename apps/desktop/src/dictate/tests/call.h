#pragma once
// Page commands through the dispatcher: one call with its answer, and the
// dictation commands bound as the app binds them.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "dictate/commands.h"
#include "main/dispatch/dispatcher.h"

namespace dictate_test {

struct Answer {
  int count = 0;
  bool ok = false;
  nlohmann::json value;
  std::mutex mutex;
  std::condition_variable done;
  void wait() {
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(60), [&] { return count > 0; });
  }
};

class OneCall : public desktop_main::Call {
 public:
  OneCall(std::string command, desktop_main::Caller caller, std::shared_ptr<app::App> app, Answer& answer,
          nlohmann::json args)
      : command_(std::move(command)), args_(std::move(args)), caller_(std::move(caller)), app_(std::move(app)),
        answer_(answer) {}
  std::string_view command() const override { return command_; }
  const nlohmann::json* payload() const override { return &args_; }
  desktop_main::Caller caller() const override { return caller_; }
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
  nlohmann::json args_;
  desktop_main::Caller caller_;
  std::shared_ptr<app::App> app_;
  Answer& answer_;
};

class InlineTasks : public desktop_main::Executor {
 public:
  void spawn(std::move_only_function<void()> task) override { task(); }
};

inline desktop_main::Bodies voice_bodies() {
  desktop_main::Bodies b;
  b.bind<"voice_status", &dictate::voice_status>();
  b.bind<"voice_set", &dictate::voice_set>();
  b.bind<"voice_microphones", &dictate::voice_microphones>();
  b.bind<"voice_start", &dictate::voice_start>();
  b.bind<"voice_lines_start", &dictate::voice_lines_start>();
  b.bind<"voice_feed_start", &dictate::voice_feed_start>();
  b.bind<"voice_feed", &dictate::voice_feed>();
  b.bind<"voice_lines_hear", &dictate::voice_lines_hear>();
  b.bind<"voice_stop", &dictate::voice_stop>();
  b.bind<"voice_cancel", &dictate::voice_cancel>();
  b.bind<"voice_download", &dictate::voice_download>();
  b.bind<"voice_download_cancel", &dictate::voice_download_cancel>();
  b.bind<"voice_open_settings", &dictate::voice_open_settings>();
  return b;
}

// Calls `command` from `caller` and waits for its answer.
struct Pager {
  std::shared_ptr<app::App> app;
  desktop_main::Bodies bodies = voice_bodies();
  InlineTasks tasks{};
  desktop_main::Dispatcher dispatcher{bodies, tasks};

  // {ok, value}
  std::pair<bool, nlohmann::json> call(const std::string& command, const desktop_main::Caller& caller,
                                       nlohmann::json args = nlohmann::json::object()) {
    Answer answer;
    EXPECT_TRUE(dispatcher.invoke(command, [&] {
      return std::make_unique<OneCall>(command, caller, app, answer, std::move(args));
    }));
    answer.wait();
    EXPECT_EQ(answer.count, 1) << command;
    return {answer.ok, answer.value};
  }
};

}  // namespace dictate_test
