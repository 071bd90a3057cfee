#pragma once
// The problems waiting for a page to show them, kept in memory and in
// `app-problems.json` beside the app log, so they survive a restart until a
// page has taken them.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

// The most problems kept; a newer one drops the oldest.
inline constexpr std::size_t kMaxWaiting = 20;
// The largest problems file read, far above what 20 entries can take.
inline constexpr std::size_t kMaxFile = 16 << 20;

// `app-problems.json` in the folder of `log_file`.
std::filesystem::path problems_file(const std::filesystem::path& log_file);

// The waiting problems a previous run left: the file's JSON array, at most its
// first 20 values; anything unreadable reads as none.
std::vector<nlohmann::json> load_waiting(const std::filesystem::path& log_file);

class Waiting {
 public:
  Waiting(std::filesystem::path log_file, std::vector<nlohmann::json> loaded)
      : file_(problems_file(log_file)), log_file_(std::move(log_file)), list_(std::move(loaded)) {}

  // Logs "problem: {where}: {what}[: {detail}]", appends the entry and
  // rewrites the file; `announce` runs once the lock is released.
  void add(std::string_view what, std::string_view where, std::string_view detail,
           const std::function<void()>& announce);
  // Hands the list over and removes the file. Both happen under the lock that
  // `add` writes the file under, so a problem recorded meanwhile is not lost.
  std::vector<nlohmann::json> take();
  std::vector<nlohmann::json> copy() const;

 private:
  std::filesystem::path file_;
  std::filesystem::path log_file_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> list_;
};

}  // namespace app
