#pragma once
// One page call through the app's real dispatcher and bodies, for tests: it
// records its answer, and a run-time that runs each task at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "dispatch/dispatcher.h"

namespace one_call {

struct Answer {
  int count = 0;
  bool ok = false;
  nlohmann::json value;
  std::mutex mutex;
  std::condition_variable done;
  // Waits for the answer of a command that answers from another thread.
  void wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    done.wait_for(lock, limit, [&] { return count > 0; });
  }
};

class OneCall : public desktop_main::Call {
 public:
  OneCall(std::string command, desktop_main::Caller caller, std::shared_ptr<app::App> app,
          Answer& answer, nlohmann::json args = nlohmann::json::object())
      : command_(std::move(command)),
        args_(std::move(args)),
        caller_(std::move(caller)),
        app_(std::move(app)),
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

}  // namespace one_call
