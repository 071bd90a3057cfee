#pragma once
// The sound input of the dictation engine: opening the microphone, turning
// each delivered buffer into 16 kHz mono samples, and handing them on,
// through the echo canceller when one is on.
#include <atomic>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/audio/host.h"
#include "voice/echo.h"
#include "voice/resampler.h"
#include "voice/types.h"

namespace voice::engine {

// 16 kHz samples from the capture thread, taken whole by the engine each round.
struct Queue {
  std::mutex mu;
  std::vector<float> samples;
  void append(std::span<const float> s) {
    std::lock_guard lock(mu);
    samples.insert(samples.end(), s.begin(), s.end());
  }
  std::vector<float> take() {
    std::lock_guard lock(mu);
    return std::exchange(samples, {});
  }
};

// The message of a microphone that stopped.
struct ErrorSlot {
  std::mutex mu;
  std::optional<std::string> message;
  void put(std::string m) {
    std::lock_guard lock(mu);
    message = std::move(m);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(message, std::nullopt);
  }
};

// The loudest recent level, a float kept as atomic bits.
struct Peak {
  std::atomic<std::uint32_t> bits{0};
  void raise(float level) {
    std::uint32_t seen = bits.load();
    for (;;) {
      float now;
      std::memcpy(&now, &seen, 4);
      if (!(level > now)) return;
      std::uint32_t want;
      std::memcpy(&want, &level, 4);
      if (bits.compare_exchange_weak(seen, want)) return;
    }
  }
  float take() {
    const std::uint32_t b = bits.exchange(0);
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  }
};

// Keeps the microphone open: the running stream, then the loopback beside it.
struct Audio {
  std::optional<echo::Beside> beside;
  std::unique_ptr<platform::audio::Stream> stream;  // dropped first
  Audio() = default;
  Audio(Audio&&) noexcept = default;
  Audio& operator=(Audio&&) noexcept = default;
  ~Audio() { stream.reset(); }
};

std::expected<Audio, StartError> open_mic(const std::optional<std::string>& device_name,
                                          std::optional<echo::Beside> beside, std::shared_ptr<Queue> queue,
                                          std::shared_ptr<ErrorSlot> slot, std::shared_ptr<Peak> peak);

// One batch of 16 kHz microphone samples: cleaned of echo when a canceller
// exists, else measured and appended as it is.
void hear_mic(echo::Canceller* canceller, echo::Played* played, std::span<const float> samples, Queue& queue,
              Peak& peak);

StartError mic_error(const platform::audio::Error& error);

std::optional<std::string> device_name(const platform::audio::Device& device);

// Appends the buffer's frames, each the mean of its channels, through the resampler.
void to_mono(const platform::audio::Buffer& buffer, Resampler& resampler, std::vector<float>& out);

// The desktop's sound input settings: the first of these programs found.
struct SettingsProgram {
  const char* program;
  std::vector<std::string> args;
};
extern const std::vector<SettingsProgram> kInputSettings;

// Starts the first of `kInputSettings` found in the folders of `search` (a
// PATH: folders joined by ':'). It is the settings window itself and runs
// until the person closes it, so it is not waited for: a thread reaps it.
// Without any of them, the system's words for a missing program.
std::expected<void, std::string> open_input_settings(std::string_view search);

}  // namespace voice::engine
