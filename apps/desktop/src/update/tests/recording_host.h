#pragma once
// The app as the update sees it, recording what it is asked in one list of
// steps; its server file comes from the stand-in server over plain HTTP on
// loopback, and its updater is the framework's plug-in with an installer
// into a folder of the test's own.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "http/http.h"
#include "http/whole.h"
#include "server/server_file.h"
#include "update/host.h"
#include "update/install.h"
#include "update/status.h"
#include "update/view.h"

namespace update::testing {

// The updater's GET, through the app's HTTP client, as the app makes it.
inline base::Result<framework::plugins::FetchAnswer> get(const std::string& url,
                                                        std::chrono::milliseconds stall) {
  http::Request r;
  r.url = url;
  r.timeout = std::chrono::milliseconds(0);
  r.stall = stall;
  auto answer = http::get_whole(r);
  if (!answer) return base::fail(answer.error().text);
  return framework::plugins::FetchAnswer{answer->status, std::move(answer->body)};
}

class RecordingHost : public Host {
 public:
  // Jobs run on threads the test joins with `settle`.
  void spawn(Job job) override { start(std::move(job)); }
  void thread(Job job) override { start(std::move(job)); }
  bool pause(std::chrono::seconds how_long) override {
    step(fmt::format("pause {}s", how_long.count()));
    return false;
  }
  const base::Clock& clock() const override { return clock_; }

  std::string version() const override { return running; }
  std::string update_key() const override { return key; }
  std::optional<std::string> origin() const override { return origin_; }
  server::FileOrReach fetch_file(const std::string& origin) override {
    return server::fetch(origin);
  }
  void store_file(const server::ServerFile&) override { step("store file"); }
  void follow(const server::ServerFile&) override { step("follow"); }
  base::Result<framework::plugins::UpdateCheck> updater(
      const std::string& k, const std::string& address,
      framework::plugins::UpdateCheck::ReleaseTest test,
      std::chrono::milliseconds timeout) override {
    return plugin_.build(k, {address}, std::move(test), timeout);
  }
  std::optional<std::string> later_version() const override {
    std::lock_guard lock(mu);
    return later;
  }
  void clear_later_version() override {
    step("clear laterVersion");
    std::lock_guard lock(mu);
    later.reset();
  }
  HelperFacts helper() const override {
    std::lock_guard lock(mu);
    return helper_facts;
  }
  std::optional<follow::View> follow_view() const override { return follow_facts; }

  void log(const std::string& line) override {
    std::lock_guard lock(mu);
    logs.push_back(line);
  }
  void problem(const std::string& what, const std::string&, const std::string& detail) override {
    std::lock_guard lock(mu);
    problems.push_back(what + ": " + detail);
  }
  void emit(const nlohmann::ordered_json& view) override {
    std::lock_guard lock(mu);
    views.push_back(view);
  }
  void refresh_tray() override { ++trays; }

  std::optional<UpdateScreen> update_screen() const override {
    std::lock_guard lock(mu);
    return screen;
  }
  bool server_page_shown() const override { return server_page; }
  void set_update_screen(const UpdateScreen& s) override {
    std::lock_guard lock(mu);
    screen = s;
    screens.push_back(s);
  }
  void show_screens() override { step("show screens"); }
  void open_window() override { step("open window"); }

  void close_terminals(const std::string& why) override { step("close terminals: " + why); }
  void let_kept_go(const std::string& why) override { step("let kept go: " + why); }
  void save_frames() override { step("save frames"); }
  void stop_helper() override { step("stop helper"); }
  void start_helper() override { step("start helper"); }
  void bring_kept_back() override { step("bring kept back"); }
  void stop_others() override { step("stop others"); }
  void shutdown_dictation() override { step("shut dictation down"); }
  bool quitting() const override { return quitting_; }
  // Fails with `start_fails` when it is set, or with the version the new
  // program says it is when `says` is set; else the app ends.
  std::expected<void, NotStarted> restart(const std::string& version,
                                          const std::function<void()>& before_end) override {
    step("restart as " + version);
    if (!start_fails.empty()) return std::unexpected(NotStarted{start_fails, std::nullopt});
    if (says) return std::unexpected(NotStarted{"it says it is " + *says, says});
    quitting_ = true;
    if (before_end) before_end();
    return {};
  }

  void step(const std::string& what) {
    std::lock_guard lock(mu);
    steps.push_back(what);
  }
  std::vector<std::string> taken_steps() {
    std::lock_guard lock(mu);
    return std::exchange(steps, {});
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(mu);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  // Joins every job started so far, and those they started.
  void settle() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mu);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

  std::string running = "0.1.28", key;
  std::optional<std::string> origin_;
  std::optional<std::string> later;
  HelperFacts helper_facts{"running", 0, false};
  std::optional<follow::View> follow_facts;
  std::optional<UpdateScreen> screen;
  std::atomic<bool> server_page{false}, quitting_{false};
  std::atomic<int> trays{0};
  base::ManualClock clock_;
  std::filesystem::path installed;  // where the installer puts updates
  std::atomic<bool> fail_install{false};
  std::string start_fails;  // why the new program does not start, when it does not
  std::optional<std::string> says;  // the version the new program says it is

  mutable std::mutex mu;
  std::vector<std::string> steps, logs, problems;
  std::vector<nlohmann::ordered_json> views;
  std::vector<UpdateScreen> screens;

 private:
  void start(Job job) {
    std::lock_guard lock(mu);
    threads_.emplace_back(std::move(job));
  }
  std::vector<std::thread> threads_;
  framework::plugins::Updater plugin_{
      R"({"dangerousInsecureTransportProtocol":true,"requireSignedVersion":true})", "0.1.28", get,
      [this](std::string_view archive) -> base::Status {
        step("install");
        if (fail_install) return base::fail("the disk is full");
        return swap_in(installed, archive);
      }};
};

// Every test starts from the process's empty update state.
inline void reset_state() {
  {
    std::lock_guard lock(STATUS().lock);
    STATUS().status = Status{};
  }
  std::lock_guard lock(PENDING().lock);
  PENDING().pending.reset();
}

}  // namespace update::testing
