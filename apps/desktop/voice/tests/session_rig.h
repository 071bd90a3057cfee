#pragma once
// What session tests share: the test speech model, spoken audio, and an
// event recorder that can wait for an event.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <unistd.h>

#include "platform/audio/wav.h"
#include "platform/speech/tests/gguf_fixture.h"
#include "platform/speech/tests/spoken.h"
#include "voice/voice.h"

namespace voice_test {

// A folder of this test process's own: CTest runs each test case as its own
// process, several at once.
// It is removed when the process ends.
inline std::filesystem::path temp_path(const std::string& name) {
  static const struct Dir {
    std::filesystem::path path;
    Dir() : path(std::filesystem::path(::testing::TempDir()) / ("voice-" + std::to_string(getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } dir;
  return dir.path / name;
}

// The test model, written once.
inline std::filesystem::path model_file() {
  static const std::filesystem::path path = [] {
    auto p = temp_path("voice-model.gguf");
    gguf_fixture::speech_model().save(p);
    return p;
  }();
  return path;
}

// `text` spoken by espeak-ng at its own 22050 Hz, one channel.
inline platform::audio::Wav spoken_wav(const std::string& text) {
  auto path = temp_path("spoken-" + std::to_string(std::hash<std::string>{}(text)) + ".wav");
  if (!std::filesystem::exists(path)) {
    EXPECT_TRUE(spoken::speak(text, path));
  }
  auto wav = platform::audio::read_wav(path);
  EXPECT_TRUE(wav) << wav.error();
  return wav ? *wav : platform::audio::Wav{};
}

class Events {
 public:
  voice::EventFn fn() {
    return std::make_shared<const std::function<void(voice::Event)>>([this](voice::Event e) {
      {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(e));
      }
      cv_.notify_all();
    });
  }
  // Waits (at most 20 s) until an event of type T has arrived.
  template <class T>
  bool wait_for() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (auto& e : events_)
        if (std::holds_alternative<T>(e)) return true;
      return false;
    });
  }
  template <class T>
  std::vector<T> all() {
    std::lock_guard lock(mu_);
    std::vector<T> out;
    for (auto& e : events_)
      if (auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }
  // The events' kinds in order, Level left out: "Partial Line Ended".
  std::string kinds() {
    static const char* names[] = {"Level", "Partial", "Final", "Line", "Error", "Ended"};
    std::lock_guard lock(mu_);
    std::string out;
    for (auto& e : events_) {
      if (e.index() == 0) continue;
      if (!out.empty()) out += ' ';
      out += names[e.index()];
    }
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<voice::Event> events_;
};

inline std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0f); }

}  // namespace voice_test
