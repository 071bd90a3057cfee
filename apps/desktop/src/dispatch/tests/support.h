#pragma once
// What the dispatcher's tests call through: a call record that counts its
// answers, run-times that run or keep their tasks, and a stand-in for the app
// state record (the dispatcher only passes the record on).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.h"
#include "dispatch/tests/pool.h"

namespace app {
class App {
 public:
  int serial = 0;
};
}  // namespace app

namespace dispatch_test {

using nlohmann::json;

// What one call received.
struct Answers {
  std::atomic<int> count{0};
  bool ok = false;
  json value;
  std::string text;  // an answer given as JSON text, as written
  std::thread::id thread;
};

struct ChannelLog {
  std::mutex mu;
  std::vector<std::pair<std::uint32_t, json>> sent;
};

class FakeCall : public desktop_main::Call {
 public:
  // `payload` none: the call carries raw bytes.
  FakeCall(std::string command, std::optional<json> payload, std::shared_ptr<app::App> app = {},
           std::shared_ptr<Answers> answers = std::make_shared<Answers>())
      : command_(std::move(command)),
        payload_(std::move(payload)),
        app_(std::move(app)),
        answers_(std::move(answers)) {}

  std::string_view command() const override { return command_; }
  const json* payload() const override { return payload_ ? &*payload_ : nullptr; }
  desktop_main::Caller caller() const override { return caller_; }
  std::shared_ptr<app::App> app_state() const override { return app_; }
  std::optional<desktop_main::Channel> channel(std::string_view key,
                                               std::uint32_t id) const override;
  void answer(bool ok, json value) override {
    answers_->ok = ok;
    answers_->value = std::move(value);
    answers_->thread = std::this_thread::get_id();
    answers_->count.fetch_add(1);
    if (on_answer_) on_answer_();
  }
  void answer_text(base::JsonText text) override {
    answers_->text = text.text();
    Call::answer_text(std::move(text));
  }

  desktop_main::Caller caller_{"main", "main", "app://localhost/index.html"};
  std::shared_ptr<ChannelLog> channels_ = std::make_shared<ChannelLog>();
  std::function<void()> on_answer_;

 private:
  std::string command_;
  std::optional<json> payload_;
  std::shared_ptr<app::App> app_;
  std::shared_ptr<Answers> answers_;
};

inline std::optional<desktop_main::Channel> FakeCall::channel(std::string_view,
                                                              std::uint32_t id) const {
  struct Sink : desktop_main::Channel::Sink {
    std::shared_ptr<ChannelLog> log;
    std::uint32_t id;
    void send(const json& m) override {
      std::lock_guard lock(log->mu);
      log->sent.emplace_back(id, m);
    }
    bool send_bytes(std::string_view b) override {
      send(json(std::string(b)));
      return true;
    }
    void close() override { send(json("end")); }
  };
  auto sink = std::make_shared<Sink>();
  sink->log = channels_;
  sink->id = id;
  return desktop_main::Channel(id, sink);
}

// A run-time that keeps its tasks until the test runs or drops them.
class Held : public desktop_main::Executor {
 public:
  void spawn(std::move_only_function<void()> task) override { tasks.push_back(std::move(task)); }
  std::vector<std::move_only_function<void()>> tasks;
};

}  // namespace dispatch_test
