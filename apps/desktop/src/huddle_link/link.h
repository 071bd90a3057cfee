#pragma once
// One huddle link per helper home: a wait loop that polls the helper for its
// outs and hands them to an out sink, and a line sender that passes kept
// lines on, one at a time. Links live until the app ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "huddle_link/line.h"

namespace huddle_link {

using OutSink = std::function<void(const nlohmann::json&)>;
using LogSink = std::function<void(std::string_view)>;

struct LinkTiming {
  std::chrono::milliseconds out_wait{80'000};
  std::chrono::milliseconds line_wait{5'000};
  std::chrono::milliseconds idle_limit{600'000};
  std::chrono::milliseconds short_pause{1'000};
  std::chrono::milliseconds longest_pause{30'000};
  std::chrono::milliseconds refused_pause{60'000};
  const base::Clock* clock = &base::SystemClock::instance();
};

inline constexpr const char* kOlderHelper =
    "huddle link: this helper has no huddle link (it is older than the app)";

struct Link {
  // The "huddle-line" requests waiting for the sender.
  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<nlohmann::json> lines;
  std::atomic<std::uint64_t> handled{0};  // requests the sender has taken and dealt with

  std::mutex mu;  // covers `touched` and the start and end of the wait loop
  base::Clock::Monotonic touched{};
  bool polling = false;
};

class Links {
 public:
  // Starts the home's link if needed and touches it.
  void wait(const std::filesystem::path& home, OutSink out, LogSink log);
  // Touches the link and queues the line for the helper; never blocks.
  void forward(const std::filesystem::path& home, const std::string& huddle,
               const huddle_lines::Line& line, OutSink out, LogSink log);
  std::shared_ptr<Link> wait_with(const std::filesystem::path& home, OutSink out, LogSink log,
                                  const LinkTiming& timing);
  // The timing new calls use; tests shorten it.
  LinkTiming timing;

 private:
  std::mutex mu_;
  std::map<std::filesystem::path, std::shared_ptr<Link>> links_;
};

// The app's links.
Links& links();

void wait_loop(std::filesystem::path home, std::shared_ptr<Link> link, OutSink out, LogSink log,
               LinkTiming timing);
void start_sender(const std::filesystem::path& home, const std::shared_ptr<Link>& link,
                  LogSink log, const LinkTiming& timing);

}  // namespace huddle_link
