// Cost of the dictation signal path per second of audio, and the recogniser's
// real-time factor (decoding time ÷ audio time) on spoken words.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/audio/wav.h"
#include "platform/speech/tests/gguf_fixture.h"
#include "platform/speech/tests/spoken.h"
#include "voice/cutter.h"
#include "voice/resampler.h"
#include "voice/speech.h"

namespace {

// Pseudo-random samples that are the same on every run, since the generator starts from 1 each
// time. The unsigned multiply and add wrap at 32 bits; read as signed and divided by 2^31 they
// span -1 to 1, which the last factor shrinks to -0.1 to 0.1.
std::vector<float> noise(std::size_t n) {
  std::vector<float> v(n);
  std::uint32_t x = 1;
  for (auto& s : v) s = static_cast<float>(static_cast<std::int32_t>(x = x * 1664525 + 1013904223)) / 2147483648.0f * 0.1f;
  return v;
}

// Each iteration feeds 48,000 samples, one second at 48 kHz, so the iteration rate is also seconds
// of audio per second.
void Resample48kPerSecond(benchmark::State& state) {
  auto second = noise(48000);
  voice::engine::Resampler r(3.0);
  for (auto _ : state) benchmark::DoNotOptimize(r.feed(second));
  state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Resample48kPerSecond);

// Returns empty text at once, so the cutter's timing holds no decoding.
struct Silent final : voice::speech::Transcriber {
  std::string transcribe(std::span<const float>, voice::speech::Pass) override { return {}; }
};

// One second of speech-like audio then one of silence, in 30 ms blocks.
void CutterPerSecond(benchmark::State& state) {
  auto speech = noise(16000);
  std::vector<float> quiet(16000, 0.0f);
  Silent sp;
  voice::engine::Cutter cutter;
  for (auto _ : state) {
    for (const auto* part : {&speech, &quiet})
      for (std::size_t at = 0; at < part->size(); at += 480) {
        // 16,000 samples do not divide evenly by 480: after 33 full blocks the last holds 160, and
        // the minimum keeps the span inside the buffer.
        std::span block(part->data() + at, std::min<std::size_t>(480, part->size() - at));
        auto m = voice::engine::measure(block, cutter.floor);
        cutter.hear(block, m.voiced, sp, nullptr);
      }
  }
  // An iteration covers two seconds of audio, one of noise and one of zeros, hence the factor.
  state.counters["audio_s_per_s"] =
      benchmark::Counter(2.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CutterPerSecond);

// Making the model, speaking the sentence and opening the recogniser all happen before the loop,
// so only transcribing is timed.
void RecogniserRealTimeFactor(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "ombrel-voice-bench";
  std::filesystem::create_directories(dir);
  gguf_fixture::speech_model().save(dir / "model.gguf");
  if (!spoken::speak("open the door please and close the window", dir / "speech.wav", 16000)) {
    // SkipWithError only marks the run as failed; the return is what keeps the code below from
    // reading a missing recording.
    state.SkipWithError("espeak-ng or sox failed");
    return;
  }
  auto samples = platform::audio::read_wav(dir / "speech.wav")->mono();
  auto speech = voice::speech::Speech::open(dir / "model.gguf", voice::Mode::Lines, "en", 1);
  if (!speech) {
    state.SkipWithError(speech.error().message.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(speech->transcribe(samples, voice::speech::Pass::Line));
  // Ten passes over 2.5 s of audio in 5 s give a rate of 5, inverted to 0.2; below 1 is faster
  // than real time.
  const double audio_s = static_cast<double>(samples.size()) / 16000.0;
  // Seconds of decoding per second of audio.
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * audio_s,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(RecogniserRealTimeFactor)->Unit(benchmark::kMillisecond);

}  // namespace
