#pragma once
// What the helper suites share: a fake bundle around the fake helper
// program, its scenario and record, waiting without timed assertions, and
// driving a keeper on a manual clock.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "helper/keeper.h"

namespace helper_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

inline fs::path build_dir() {
  const char* dir = std::getenv("OMBREL_BUILD_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}
inline fs::path fake_helper() {
  return build_dir() / "tests" / "fakes" / "ombrel" / "ombrel";
}
inline fs::path keeper_host() {
  return build_dir() / "bin" / "vsl-keeper-host";
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Waits up to 20 s of real time for `done`; a wait that runs out fails the test.
inline bool eventually(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Events a keeper reported, for the test to wait on. The keeper's thread may
// still be handing over its last event when a test ends, so what it writes
// into lives as long as the sink does.
struct Events {
  struct Seen {
    std::mutex mu;
    std::vector<json> list;
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  helper::OnEvent sink() {
    return [seen = seen](const json& e) {
      std::lock_guard lock(seen->mu);
      seen->list.push_back(e);
    };
  }
  std::vector<json> all() {
    std::lock_guard lock(seen->mu);
    return seen->list;
  }
  std::vector<json> keeper_states() {
    std::vector<json> out;
    for (auto& e : all())
      if (e.value("event", "") == "keeper") out.push_back(e["state"]);
    return out;
  }
};

// A temporary folder holding the server's home, the app log, a fake bundle
// (the fake helper as `ombrel`) and the fake's scenario and record.
struct Place {
  fs::path root, home, log, bundle, scenario, record;

  Place() {
    std::string tmpl = (fs::temp_directory_path() / "helper-test-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    home = root / "home";
    log = root / "logs" / "ombrel-app.log";
    bundle = root / "bundle";
    scenario = root / "scenario.json";
    record = root / "record.jsonl";
    fs::create_directories(home);
    fs::create_directories(bundle);
    fs::copy_file(fake_helper(), bundle / "ombrel");
    set_scenario(json::object());
  }
  ~Place() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The scenario the fake reads at its next start; the record path is added.
  void set_scenario(json s) {
    s["record"] = record.string();
    write_text(scenario, s.dump());
  }

  // Every entry the fakes recorded so far.
  std::vector<json> records() const {
    std::vector<json> out;
    std::istringstream in(read_text(record));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }
  std::vector<json> starts() const {
    std::vector<json> out;
    for (auto& r : records())
      if (r.contains("argv")) out.push_back(r);
    return out;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& r : records())
      if (r.contains("line")) out.push_back(r["line"]);
    return out;
  }
  std::string log_text() const { return read_text(log); }

  // A prepare step that runs the fake straight from the bundle.
  helper::Prepare from_bundle() const {
    return [folder = bundle](const fs::path&, const helper::Shipped&) -> helper::Prepared {
      return helper::Ready{folder, std::nullopt};
    };
  }
  helper::Shipped shipped() const {
    helper::Shipped s;
    s.program = bundle / "ombrel";
    s.helper = bundle / "helper";
    s.version = "1.2.3";
    s.app_build = "1.2.3 (2026-12-01, abcdef0)";
    return s;
  }
  helper::Env env() const { return {{"OMBREL_FAKE_SCENARIO", scenario.string()}}; }
};

// Whether the clock has a waiter whose deadline is `pause` from now.
inline bool waits_for(const base::ManualClock& clock, std::chrono::nanoseconds pause) {
  auto target = clock.monotonic() + pause;
  for (auto d : clock.waiting())
    if (d == target) return true;
  return false;
}

// Moves the clock by `by`, then waits until every thread that waited for a
// deadline the move reached has woken, so the next move cannot overtake it.
inline void step(base::ManualClock& clock, std::chrono::nanoseconds by) {
  clock.advance(by);
  auto now = clock.monotonic();
  eventually([&] {
    for (auto d : clock.waiting())
      if (d <= now) return false;
    return true;
  });
}

// Stops the keeper and moves the clock until its thread has ended.
inline void finish(const helper::Keeper& keeper, base::ManualClock& clock) {
  std::atomic<bool> stopped{false};
  std::thread t([&] {
    keeper.stop();
    stopped = true;
  });
  bool ended = eventually([&] {
    if (stopped && keeper.state().state == "stopped") return true;
    if (!clock.waiting().empty()) step(clock, 100ms);
    return false;
  });
  t.join();
  EXPECT_TRUE(ended) << "the keeper thread did not end";
}

}  // namespace helper_test
