/*
 * Lets a test call the app's commands as a page would and read back what the app answered and
 * sent. Pages wraps each command in a TestCall and hands it to the real dispatcher, whose spawned
 * tasks run inline, so the answer is expected by the time the call returns. The answer and the
 * channel records are held by shared pointers, because the call itself is given away to the
 * dispatcher. A channel has to be made before the call that names it, and the app has to be set
 * before the first call.
 */
#pragma once
// What the card terminal's suites share: page calls through the app's own
// dispatcher and bodies, channels that record what the app sent, a shared
// app state record, and the views' labels.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "main/bodies.h"
#include "dispatch/dispatcher.h"

namespace term_test {

using nlohmann::json;
namespace fs = std::filesystem;

inline const desktop_main::Caller kCardTerm{"main", "card-term", "app://localhost/term.html"};
inline const desktop_main::Caller kDrawerTerm{"main", "drawer-term", "app://localhost/term.html"};
inline const desktop_main::Caller kScreens{"main", "main", "app://localhost/index.html"};
inline const std::string kServer = "https://box.example";
// Built from kServer, so it must stay below it: these variables are initialized in the order they
// are defined.
inline const desktop_main::Caller kServerPage{"main", "main", kServer + "/cards"};

// What the app sent on one channel. While `refusing`, bytes are refused as
// a channel whose page has stopped reading refuses them.
struct Recorded : desktop_main::Channel::Sink {
  // Guards the fields below, so the app may send from another thread while a test reads or
  // switches refusing.
  std::mutex mu;
  std::vector<json> messages;
  std::vector<std::string> frames;
  bool refusing = false;
  std::size_t refused = 0;
  void send(const json& message) override {
    std::lock_guard lock(mu);
    // A message that arrives as JSON text is parsed, so tests compare values whichever form was
    // sent. Text that is not JSON throws here.
    messages.push_back(message.is_string() ? json::parse(message.get<std::string>()) : message);
  }
  bool send_bytes(std::string_view bytes) override {
    std::lock_guard lock(mu);
    // Refused bytes are counted but not kept, so frames holds only what was accepted.
    if (refusing) {
      ++refused;
      return false;
    }
    frames.emplace_back(bytes);
    return true;
  }
  void refuse(bool on) {
    std::lock_guard lock(mu);
    refusing = on;
  }
  std::size_t refused_count() {
    std::lock_guard lock(mu);
    return refused;
  }
  // Closing leaves the records in place, so a test can still read them afterwards.
  void close() override {}
  // Returns a copy made under the lock; a reference could be invalidated by the next send.
  std::vector<json> all() {
    std::lock_guard lock(mu);
    return messages;
  }
  std::size_t frame_count() {
    std::lock_guard lock(mu);
    return frames.size();
  }
};

// A refusal and a missing answer both leave ok false; answered tells them apart.
struct Answer {
  bool ok = false;
  json value;
  bool answered = false;
};

class TestCall : public desktop_main::Call {
 public:
  TestCall(std::string command, json args, desktop_main::Caller caller,
           std::shared_ptr<app::App> app, std::map<std::uint32_t, std::shared_ptr<Recorded>> channels,
           std::shared_ptr<Answer> answer)
      : command_(std::move(command)),
        args_(std::move(args)),
        caller_(std::move(caller)),
        app_(std::move(app)),
        channels_(std::move(channels)),
        answer_(std::move(answer)) {}
  std::string_view command() const override { return command_; }
  // Points into this call, so it is valid only while the call lives.
  const json* payload() const override { return &args_; }
  desktop_main::Caller caller() const override { return caller_; }
  std::shared_ptr<app::App> app_state() const override { return app_; }
  // Looks up by id alone and ignores the name. An id that was never made gives no channel, and a
  // known one shares its record with the test.
  std::optional<desktop_main::Channel> channel(std::string_view, std::uint32_t id) const override {
    auto it = channels_.find(id);
    if (it == channels_.end()) return std::nullopt;
    return desktop_main::Channel(id, it->second);
  }
  // Writes to the shared Answer, which the test still holds once the dispatcher has dropped the
  // call.
  void answer(bool ok, json value) override {
    answer_->ok = ok;
    answer_->value = std::move(value);
    answer_->answered = true;
  }

 private:
  std::string command_;
  json args_;
  desktop_main::Caller caller_;
  std::shared_ptr<app::App> app_;
  std::map<std::uint32_t, std::shared_ptr<Recorded>> channels_;
  std::shared_ptr<Answer> answer_;
};

// Async commands run at once, on the calling thread.
struct Inline : desktop_main::Executor {
  // The task finishes before spawn returns, so one that waits for later work on this same thread
  // would never end.
  void spawn(std::move_only_function<void()> task) override { task(); }
};

// Calls the app's commands as a page does, through the real dispatcher.
struct Pages {
  std::shared_ptr<app::App> app;
  std::map<std::uint32_t, std::shared_ptr<Recorded>> channels;
  Inline runtime;
  desktop_main::Bodies bodies = desktop_main::bodies();
  // Must stay below bodies and runtime, since members are constructed in the order they are
  // declared.
  desktop_main::Dispatcher dispatcher{bodies, runtime};

  // A new channel, passed as the string a page passes.
  std::pair<std::string, std::shared_ptr<Recorded>> channel() {
    // Ids count up from 1, so the first string is "__CHANNEL__:1". They stay unique only while
    // nothing is erased from the map.
    auto id = static_cast<std::uint32_t>(channels.size() + 1);
    auto rec = std::make_shared<Recorded>();
    channels[id] = rec;
    return {"__CHANNEL__:" + std::to_string(id), rec};
  }

  Answer call(const desktop_main::Caller& caller, const std::string& command, json args = json::object()) {
    auto answer = std::make_shared<Answer>();
    // The call gets a copy of the channel map as it is now; a channel made later is unknown to it.
    bool taken = dispatcher.invoke(
        std::make_unique<TestCall>(command, std::move(args), caller, app, channels, answer));
    EXPECT_TRUE(taken) << command;
    EXPECT_TRUE(answer->answered) << command;
    return *answer;
  }
  // The error text of a refused call ("" when it passed).
  std::string refusal(const desktop_main::Caller& caller, const std::string& command,
                      json args = json::object()) {
    auto a = call(caller, command, std::move(args));
    // Expects a refusal to carry its text as a JSON string; any other kind of value throws here.
    return a.ok ? "" : a.value.get<std::string>();
  }
};

inline std::shared_ptr<app::App> make_app(const fs::path& root) {
  // Only the root is created; the home and data directories are just named beneath it.
  fs::create_directories(root);
  auto app = std::make_shared<app::App>(
      app::Facts{.handle = nullptr, .home = root / "home", .data_dir = root / "data",
                 .log_file = root / "ombrel-app.log", .version = "1.2.3", .build = "1.2.3"},
      std::vector<json>{});
  // Makes kServer the app's server, the same origin that kServerPage's address lies under.
  app->set_origin(kServer);
  return app;
}

inline json rect(double x, double y, double w, double h) {
  return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

}  // namespace term_test
