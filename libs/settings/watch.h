#pragma once
// Polling the settings file for changes made by other programs.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "settings/io.h"

namespace vsl_settings {

// How often the desktop app polls the file: one metadata query per period.
inline constexpr std::chrono::milliseconds kWatchInterval{500};

// The last-known normalised settings of a store, shared with its watcher thread.
struct KnownSettings {
  std::mutex mu;
  std::optional<nlohmann::json> settings;
};

// One pass of the watcher: compares the file's stamp with the last one seen,
// reads and normalises a changed file, and reports it when the normalised
// settings differ from the last-known ones.
class Watcher {
 public:
  using Callback = std::function<void(const nlohmann::json&)>;

  // Seeds `known` from the file (or the older file) when absent and takes the
  // current stamp of `path`.
  Watcher(std::filesystem::path path, const std::filesystem::path& older,
          std::shared_ptr<KnownSettings> known, Callback on_change);

  // True when the callback was called.
  bool check();

 private:
  std::filesystem::path path_;
  std::shared_ptr<KnownSettings> known_;
  std::optional<Stamp> stamp_;
  Callback on_change_;
};

// The handle of a running watcher. Destroying it stops the thread and waits
// for it (unless destroyed on the watcher thread itself).
class Watch {
 public:
  struct Stop {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
  };

  Watch() = default;
  Watch(std::shared_ptr<Stop> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&& other) noexcept;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { end(); }

  // Lets the watcher run until the process ends.
  void forever();

 private:
  void end();
  std::shared_ptr<Stop> stop_;
  std::thread thread_;
};

}  // namespace vsl_settings
