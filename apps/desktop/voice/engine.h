#pragma once
// The dictation engine: each session runs on an engine thread of its own,
// which loads or reuses the speech model, opens its sound source (the
// microphone, or audio the caller pushes in), cuts the stream into
// utterances, runs recognition passes and reports events.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "voice/resampler.h"
#include "voice/types.h"

namespace voice::engine {

inline constexpr std::size_t kRing = 400000;  // 25 s at 16 kHz

// Audio pushed by the caller, resampled into a ring that the engine drains.
struct Fed {
  explicit Fed(std::uint64_t rate) : rate(rate), resampler(Resampler::for_rate(rate)), ring(kRing, 0.0f) {}
  const std::uint64_t rate;
  std::mutex resampler_mu;
  Resampler resampler;
  std::vector<float> ring;                  // sample i lies in slot i mod kRing
  std::atomic<std::uint64_t> write{0};      // advanced by the pusher
  std::atomic<std::uint64_t> read{0};       // advanced by the engine
  std::atomic<std::uint64_t> overflow{0};   // 16 kHz samples lost to a full ring
  std::atomic<std::uint64_t> busy{0};       // input samples dropped while another push ran
};

// Never waits: a push that finds another push running is counted as missing audio.
void push(const std::weak_ptr<Fed>& fed, std::span<const float> samples);

struct Mic {
  std::optional<std::string> device;  // the default input when absent or not found
};
struct Feed {
  std::shared_ptr<Fed> fed;
};
using Source = std::variant<Mic, Feed>;

struct Flags {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> hearing = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
};

class Session {
 public:
  Session(Flags flags, std::thread thread) : flags(std::move(flags)), thread_(std::move(thread)) {}
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session() { stop(); }

  // Sets stop and waits for the engine thread to end.
  void stop();

  Flags flags;

 private:
  std::thread thread_;
};

// The common start of every session. `clock` times the partial passes and
// tails (tests hand a manual clock).
std::expected<Session, StartError> start_from(const std::filesystem::path& model_path, Source source,
                                              const Options& options, Mode mode, EventFn events,
                                              const base::Clock& clock = base::SystemClock::instance());

std::expected<std::pair<Session, std::weak_ptr<Fed>>, StartError> start_feed(
    const std::filesystem::path& model_path, std::uint32_t rate, const Options& options, EventFn events,
    const base::Clock& clock = base::SystemClock::instance());

std::vector<std::string> microphones();
MicStatus status();

}  // namespace voice::engine
