#pragma once
// Echo cancelling: what the computer plays is captured beside the microphone
// (the loopback of the default output device) and used as the reference from
// which the echo canceller takes the played sound out of the microphone.
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio/host.h"

namespace webrtc {
class AudioProcessing;
}

namespace voice::engine {
struct Queue;
struct Peak;
}  // namespace voice::engine

namespace voice::echo {

inline constexpr std::size_t kFrame = 160;  // 10 ms

// Played samples at 16 kHz waiting to serve as the echo reference; never more
// than 80 ms, and back to the newest 20 ms when the loopback runs ahead.
struct Played {
  std::mutex mu;
  std::deque<float> samples;

  static void push(Played& played, std::span<const float> samples);
  // Fills `frame` with the oldest played samples, then zeros.
  static void take(Played& played, std::span<float> frame);
};

class Canceller {
 public:
  static std::unique_ptr<Canceller> create();
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

  // Takes 16 kHz microphone samples; every complete cleaned frame goes to the
  // queue, raising the peak. Output trails the microphone by 100 ms.
  void clean(std::span<const float> samples, Played& played, engine::Peak& peak, engine::Queue& queue);

  // Samples waiting (at least 1600).
  std::size_t waiting() const { return lag_.size(); }

 private:
  Canceller() = default;
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::vector<float> lag_;
  std::array<float, kFrame> reference_{};
  std::array<float, kFrame> render_out_{};
  std::array<float, kFrame> cleaned_{};
};

// An open loopback capture filling `played`.
struct Speakers {
  std::shared_ptr<Played> played;
  std::unique_ptr<platform::audio::Stream> stream;

  // None (null) when no loopback can be opened.
  static std::unique_ptr<Speakers> open_into(std::shared_ptr<Played> played);
};

// Kept by the engine while echo cancelling is on: the reference and the
// loopback thread "ombrel-speakers", which ends when this is dropped.
class Beside {
 public:
  static Beside open();
  Beside(Beside&&) noexcept = default;
  Beside& operator=(Beside&&) noexcept = default;
  ~Beside();

  std::shared_ptr<Played> played;

 private:
  Beside() = default;
  struct Channel {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
  };
  std::shared_ptr<Channel> channel_;
};

}  // namespace voice::echo
