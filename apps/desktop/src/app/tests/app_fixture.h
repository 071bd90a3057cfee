#pragma once
// The app state record over a real framework app, in this process: the
// app's own configuration and embedded pages, windows under the test's X
// server, the loop driven turn by turn, folders of the test's own and a
// clock the test moves.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <sstream>

#include "app/app.h"
#include "app/chosen_helper.h"
#include "app_shell/install.h"
#include "base/clock.h"
#include "config/context.h"
#include "embedded/embedded.h"
#include "framework/app.h"
#include "platform/appkit/run_loop.h"
#include "stamp/stamp.h"
#include "update/check.h"

namespace app_test {

using namespace std::chrono_literals;

// The app's jobs on threads the test joins before its objects go, so none
// outlives the test.
class JoinedTasks final : public app::Tasks {
 public:
  void task(app::Job job) override { start(std::move(job)); }
  void blocking(app::Job job) override { start(std::move(job)); }
  void join() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  void start(app::Job job) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(job));
  }
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

class AppFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    app_shell::install();
    // The periodic update checks are the update suites' own: here they would
    // add reads of the server's app file that the tests count.
    update::STARTED() = true;
    char tmpl[] = "/tmp/app-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root_ / "home");
    auto context = config::build_context(std::make_shared<embedded::Table>(embedded::pages()));
    ASSERT_TRUE(context) << context.error();
    auto handle = framework::App::build(std::move(*context),
                                        [](const framework::Invoke&) { return false; });
    ASSERT_TRUE(handle) << handle.error();
    handle_ = *handle;
    handle_->attach_for_tests();
    facts_ = app::Facts{.handle = handle_,
                        .home = root_ / "home" / ".ombrel",
                        .data_dir = root_ / "data",
                        .log_file = root_ / "app.log",
                        .version = "0.1.28",
                        .build = stamp::app_build("0.1.28"),
                        .tasks = tasks_,
                        .clock = &clock_};
    edit_facts(facts_);
    app_ = std::make_shared<app::App>(facts_, std::vector<nlohmann::json>{});
  }
  void TearDown() override {
    // Quitting first, so that nothing starts a keeper after this one stops.
    if (app_) app_->quitting = true;
    stop_keeper();
    // Threads asleep on the test's clock wake and end before it goes.
    pump_until([&] {
      clock_.advance(24h);
      return clock_.waiting().empty();
    }, 5s);
    tasks_->join();
    stop_keeper();  // one that a job was starting meanwhile
    app_.reset();
    handle_.reset();
    // A copy a late thread is still writing may stay behind.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A keeper the test started ends its run, its copy of the helper
  // included, before the folders go.
  void stop_keeper() {
    if (!app_) return;
    // The front door's own keeper too, when the helper runs through it.
    std::vector<helper::Keeper> keepers;
    for (auto* slot : {&app_->keeper, &app_->front})
      if (auto keeper = slot->get()) keepers.push_back(*keeper);
    if (keepers.empty()) return;
    app::stop_keeper(app_);
    pump_until([&] {
      clock_.advance(100ms);
      return std::all_of(keepers.begin(), keepers.end(),
                         [](const helper::Keeper& k) { return k.state().state == "stopped"; });
    }, 10s);
  }
  // Suites change what the record is made with here.
  virtual void edit_facts(app::Facts&) {}

  static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
    return done();
  }
  std::string log() const {
    std::ifstream in(facts_.log_file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool logged(const std::string& part) {
    return pump_until([&] { return log().find(part) != std::string::npos; });
  }
  template <class S>
  bool shows() {
    return pump_until([&] { return std::holds_alternative<S>(app_->screen()); });
  }
  std::string main_url() {
    auto view = handle_->webview("main");
    if (!view) return "";
    auto url = view->url();
    return url ? *url : "";
  }

  std::filesystem::path root_;
  // Never freed: a thread a test leaves behind (a keeper finishing its stop,
  // a watch between two looks) may still read it after the test.
  base::ManualClock& clock_ = *new base::ManualClock();
  std::shared_ptr<JoinedTasks> tasks_ = std::make_shared<JoinedTasks>();
  app::Facts facts_;
  std::shared_ptr<framework::App> handle_;
  std::shared_ptr<app::App> app_;
};

}  // namespace app_test
