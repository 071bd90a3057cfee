/*
 * Stands in for the app and for the keeper of the helper, so that the follow code can run without
 * either. The host writes down what it is told in lists and counters that tests read afterwards,
 * while its view is built from the same Shared status the code under test edits. Time is the
 * test's manual clock, which a pause moves forward without sleeping. The lists are filled under a
 * mutex because runs may come from several threads.
 */
#pragma once
// The app as the follow machinery sees it, recording what it is asked to do.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "follow/move.h"
#include "follow/run.h"

namespace follow::testing {

class RecordingHost : public Host {
 public:
  RecordingHost(Shared& shared, base::ManualClock& clock) : shared_(shared), clock_(clock) {}

  bool front_door() const override { return front; }
  void refresh_front(const std::optional<std::string>& o, bool wait) override {
    std::lock_guard lock(mu);
    // A missing origin is recorded as an empty text, and a call that waits gets a suffix: "x" with
    // wait set becomes "x (waited)".
    refreshed.push_back(o.value_or("") + (wait ? " (waited)" : ""));
  }
  std::optional<std::string> origin() const override { return origin_; }
  std::filesystem::path root() const override { return root_; }
  void publish() override {
    std::lock_guard lock(mu);
    // Keeps a whole copy of the status, so a test can look at each stage even after later edits.
    published.push_back(shared_.copy());
  }
  void move_if_safe() override { ++moves; }
  void log(const std::string& line) override {
    std::lock_guard lock(mu);
    logs.push_back(line);
  }
  void store_file(const server::ServerFile& file) override {
    std::lock_guard lock(mu);
    stored.push_back(file);
  }
  View view() override { return make_view(shared_.copy(), helper, "app", clock_.monotonic()); }
  void pause(std::chrono::milliseconds how_long) override {
    // The clock moves before on_pause runs, so the callback already sees the later time.
    clock_.advance(how_long);
    ++pauses;
    if (on_pause) on_pause();
  }

  bool front = false;
  std::optional<std::string> origin_;
  std::filesystem::path root_;
  HelperReport helper;  // what the view shows of the helper
  std::function<void()> on_pause;
  std::mutex mu;
  std::vector<std::string> refreshed, logs;
  std::vector<Status> published;
  std::vector<server::ServerFile> stored;
  std::atomic<int> moves{0}, pauses{0};

 private:
  // References, so the status and the clock must outlive the host.
  Shared& shared_;
  base::ManualClock& clock_;
};

// A keeper whose helper reports what the test sets and answers
// "switch-ready" with `answer` (no answer in time when there is none).
class FakeKeeper : public Keeper {
 public:
  HelperReport state() const override {
    std::lock_guard lock(mu);
    return report;
  }
  void set(HelperReport r) {
    std::lock_guard lock(mu);
    report = std::move(r);
  }
  base::Result<nlohmann::json> request(const nlohmann::json& r,
                                       std::chrono::milliseconds) override {
    ++asked;
    // Any other command fails the test that caused it, even though an answer is still returned.
    EXPECT_EQ(r["cmd"], "switch-ready");
    if (!answer) return base::fail("The helper did not answer in time.");
    return *answer;
  }
  // Counts and leaves the report alone: a test that wants the helper on its new build must set
  // that itself.
  void restart() override { ++restarts; }
  mutable std::mutex mu;
  HelperReport report;
  std::optional<nlohmann::json> answer;
  std::atomic<int> asked{0}, restarts{0};
};

}  // namespace follow::testing
