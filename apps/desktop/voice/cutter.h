#pragma once
// Cuts the 16 kHz stream of a lines or fed session into utterances, and the
// block rule that tells speech from silence while tracking the noise floor.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "voice/types.h"

namespace voice {
namespace speech {

enum class Pass { Partial = 0, Final = 1, Line = 2 };
const char* pass_name(Pass pass);

// What turns a block of 16 kHz samples into cleaned text ("" when nothing
// usable was heard). The engine's is voice::speech::Speech.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual std::string transcribe(std::span<const float> samples, Pass pass) = 0;
};

}  // namespace speech

namespace engine {

inline constexpr std::size_t kBlock = 480;           // 30 ms
inline constexpr std::uint64_t kSpeech = 4800;       // 300 ms: an utterance worth a pass
inline constexpr std::uint64_t kPause = 12800;       // 800 ms of silence ends an utterance
inline constexpr std::uint64_t kLongest = 400000;    // 25 s
inline constexpr std::uint64_t kTailMost = 4000;     // 250 ms
inline constexpr std::chrono::milliseconds kTailTime{500};
inline constexpr float kFirstFloor = 0.002f;

struct Measured {
  float level = 0;
  bool voiced = false;
};

// Measures a block of 1 to 480 samples against the noise floor and moves the
// floor towards its level.
Measured measure(std::span<const float> block, float& floor);

// Root mean square.
float level(std::span<const float> block);

void send(const EventFn& events, Event event);

struct Cutter {
  std::vector<float> buf;
  std::uint64_t voiced = 0;
  std::uint64_t silence = 0;
  std::string last_partial;
  std::uint64_t tail_budget = 0;
  std::optional<base::Clock::Monotonic> tail_deadline;
  std::uint64_t total = 0;
  float floor = kFirstFloor;
  bool hard_stop = false;
  const base::Clock* clock = &base::SystemClock::instance();

  void hear(std::span<const float> block, bool voiced_block, speech::Transcriber& speech,
            const EventFn& events);
  void deaf(std::uint64_t lost, std::span<const float> samples, speech::Transcriber& speech,
            const EventFn& events);
  void flush(speech::Transcriber& speech, const EventFn& events);
  // Appends `n` missing samples as silence, or ends the utterance when they
  // are longer than a pause.
  void fill(std::uint64_t n, speech::Transcriber& speech, const EventFn& events);
};

}  // namespace engine
}  // namespace voice
