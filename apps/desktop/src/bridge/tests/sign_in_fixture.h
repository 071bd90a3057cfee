#pragma once
// A real framework app on the test's X server for the sign-in suites: the
// app's bodies behind the dispatcher, the command authority and the run-time
// grant; the dialog plug-in answered by the test; an app state record on a
// clock the test moves, whose helpers are the fake helper program; and
// stand-in servers on loopback.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/hosted.h"
#include "app/chosen_helper.h"
#include "app_shell/install.h"
#include "base/clock.h"
#include "bridge/checked.h"
#include "bridge/tests/page_context.h"
#include "dispatch/tests/pool.h"
#include "fakes/server/server.h"
#include "framework/app.h"
#include "framework/plugins/dialog.h"
#include "main/bodies.h"
#include "main/invoke_handler.h"
#include "ombrels/hold.h"
#include "ombrels/tests/temp_app.h"
#include "platform/appkit/run_loop.h"

namespace sign_in_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One clock for the whole run: timers of one test may still sleep on it when
// the next begins, so it is never destroyed.
inline base::ManualClock& clock() {
  static auto* c = new base::ManualClock(std::chrono::system_clock::now());
  return *c;
}

// An app file the app reads, naming the server.
inline std::string app_file(const std::string& name) {
  return nlohmann::json{{"ombrel", 1}, {"name", name}, {"web", "https://web." + name},
                        {"api", "https://api." + name}, {"anonKey", "key-" + name}}
      .dump();
}

// One call of a body, answered on any thread.
struct Answer {
  std::mutex mutex;
  std::condition_variable done;
  int count = 0;
  bool ok = false;
  nlohmann::json value;
  // "ok <json>" or "err <text>", once it came (20 s at most).
  std::string wait() {
    std::unique_lock lock(mutex);
    done.wait_for(lock, 20s, [&] { return count > 0; });
    if (count == 0) return "<no answer>";
    return ok ? "ok " + value.dump() : "err " + value.get<std::string>();
  }
  bool came() {
    std::lock_guard lock(mutex);
    return count > 0;
  }
};

class TestCall : public desktop_main::Call {
 public:
  TestCall(desktop_main::Caller caller, std::shared_ptr<app::App> app, std::shared_ptr<Answer> answer)
      : caller_(std::move(caller)), app_(std::move(app)), answer_(std::move(answer)) {}
  std::string_view command() const override { return "test"; }
  const nlohmann::json* payload() const override { return &args_; }
  desktop_main::Caller caller() const override { return caller_; }
  std::shared_ptr<app::App> app_state() const override { return app_; }
  std::optional<desktop_main::Channel> channel(std::string_view, std::uint32_t) const override {
    return std::nullopt;
  }
  void answer(bool ok, nlohmann::json value) override {
    std::lock_guard lock(answer_->mutex);
    ++answer_->count;
    answer_->ok = ok;
    answer_->value = std::move(value);
    answer_->done.notify_all();
  }

 private:
  nlohmann::json args_ = nlohmann::json::object();
  desktop_main::Caller caller_;
  std::shared_ptr<app::App> app_;
  std::shared_ptr<Answer> answer_;
};

inline std::string outcome(const base::Status& s) { return s ? "ok" : "err " + s.error(); }

class SignInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    app_shell::install();
    scenario_ = temp_.root / "scenario.json";
    set_scenario(nlohmann::json::object());
    ::setenv("OMBREL_FAKE_SCENARIO", scenario_.c_str(), 1);

    auto context = bridge_test::page_context(std::make_shared<NoPages>());
    ASSERT_TRUE(context) << context.error();
    std::vector<std::unique_ptr<framework::Plugin>> plugins;
    auto dialog = std::make_unique<framework::plugins::Dialog>();
    dialog_ = dialog.get();
    plugins.push_back(std::move(dialog));
    auto handle = framework::App::build(
        std::move(*context), bridge::checked([this](const framework::Invoke& call) {
          return desktop_main::invoke_handler(dispatcher_, managed_, call);
        }),
        std::move(plugins));
    ASSERT_TRUE(handle) << handle.error();
    handle_ = *handle;
    handle_->attach_for_tests();
    dialog_->answer_with([this](const framework::plugins::MessageDialog& d) {
      std::lock_guard lock(mu_);
      asked_.push_back(d);
      return let_it_;
    });

    app_ = std::make_shared<app::App>(
        app::Facts{.handle = handle_,
                   .home = temp_.root / ".ombrel",
                   .data_dir = temp_.root / "data",
                   .log_file = temp_.root / "logs" / "ombrel-app.log",
                   .version = "1.4.0",
                   .build = "1.4.0 (2026-12-01, abcdef1)",
                   .hidden = false,
                   .tasks = nullptr,
                   .clock = &clock(),
                   .programs = fs::path(std::getenv("OMBREL_FAKES")) / "ombrel",
                   .restart_args = {}},
        std::vector<nlohmann::json>{});
    managed_->manage(app_);
  }

  void TearDown() override {
    account::set_hosted_origin(std::nullopt);
    app::stop_keeper(app_);
    ombrels::stop_others(*app_);
    for (const auto& label : handle_->window_labels()) (void)handle_->close_window(label);
    // Let every door timer that still sleeps run out, so none outlives the
    // test holding its record.
    for (int i = 0; i < 3; ++i) {
      clock().advance(60s);
      pump_for(20ms);
    }
    managed_->manage(nullptr);
    app_.reset();
    handle_.reset();
  }

  struct NoPages : framework::assets::Assets {
    std::optional<std::string> get(std::string_view key) const override {
      if (key == "/index.html") return std::string("<!doctype html><title>screens</title>");
      return std::nullopt;
    }
    const framework::assets::CspHashes& csp_hashes() const override { return hashes; }
    framework::assets::CspHashes hashes;
  };

  void set_scenario(nlohmann::json s) {
    s["record"] = (temp_.root / "record.jsonl").string();
    std::ofstream(scenario_) << s.dump();
  }
  // The requests the fake helpers were sent, as JSON.
  std::vector<nlohmann::json> sent(const std::string& cmd) {
    std::vector<nlohmann::json> out;
    std::ifstream in(temp_.root / "record.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto r = nlohmann::json::parse(line, nullptr, false);
      if (!r.is_object() || !r.contains("line")) continue;
      auto req = nlohmann::json::parse(r["line"].get<std::string>(), nullptr, false);
      if (req.is_object() && req.value("cmd", "") == cmd) out.push_back(req);
    }
    return out;
  }

  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }
  static void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
  }
  std::string log() const { return temp_.log(); }
  bool logged(const std::string& text) {
    return pump_until([&] { return log().find(text) != std::string::npos; });
  }
  // Moves the clock, then lets every sleeper the move woke run.
  void step(std::chrono::nanoseconds by) {
    clock().advance(by);
    auto now = clock().monotonic();
    pump_until([&] {
      for (auto d : clock().waiting())
        if (d <= now) return false;
      return true;
    });
    pump_for(50ms);
  }

  // Runs a body that answers through a Reply; the loop turns until it answers.
  template <class Body>
  std::string call(const desktop_main::Caller& caller, Body body) {
    auto answer = std::make_shared<Answer>();
    body(desktop_main::Reply(std::make_unique<TestCall>(caller, app_, answer)));
    pump_until([&] { return answer->came(); });
    return answer->wait();
  }

  // Holds `server` with an own fake helper, and waits until it reports `state`.
  void hold(const fakes::Server& server, const std::string& name, const std::string& state) {
    server::ServerFile file;
    file.name = name;
    ombrels::hold(app_, server.origin(), file);
    ASSERT_TRUE(pump_until([&] {
      for (const auto& o : app_->others.get())
        if (o.origin == server.origin()) return o.keeper.state().state == state;
      return false;
    })) << server.origin() << " never said " << state;
  }

  ombrels_test::TempApp temp_;
  fs::path scenario_;
  dispatch_test::Pool pool_{2};
  desktop_main::Bodies bodies_ = desktop_main::bodies();
  desktop_main::Dispatcher dispatcher_{bodies_, pool_};
  std::shared_ptr<desktop_main::Managed> managed_ = std::make_shared<desktop_main::Managed>();
  std::shared_ptr<framework::App> handle_;
  framework::plugins::Dialog* dialog_ = nullptr;
  std::shared_ptr<app::App> app_;
  std::mutex mu_;
  std::vector<framework::plugins::MessageDialog> asked_;
  bool let_it_ = true;
};

inline const desktop_main::Caller kScreens{"main", "main", "app://localhost/index.html"};

}  // namespace sign_in_test
