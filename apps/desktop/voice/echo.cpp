#include "voice/echo.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>

#include "base/thread.h"
#include "voice/capture.h"
#include "voice/cutter.h"

namespace voice::echo {
namespace {

constexpr std::size_t kMostPlayed = 1280;  // 80 ms
constexpr std::size_t kKeptPlayed = 320;   // 20 ms
constexpr std::size_t kLag = 1600;         // 100 ms

// A sample that is not a number is taken as silence.
float or_silence(float s) { return std::isfinite(s) ? s : 0.0f; }

}  // namespace

void Played::push(Played& p, std::span<const float> samples) {
  std::lock_guard lock(p.mu);
  // One sample that is not a number would spoil the canceller's far-end
  // estimate for good, and every cleaned frame after it; it counts as silence.
  for (float s : samples) p.samples.push_back(or_silence(s));
  if (p.samples.size() > kMostPlayed)
    p.samples.erase(p.samples.begin(), p.samples.end() - static_cast<std::ptrdiff_t>(kKeptPlayed));
}

void Played::take(Played& p, std::span<float> frame) {
  std::lock_guard lock(p.mu);
  const std::size_t n = std::min(frame.size(), p.samples.size());
  std::copy_n(p.samples.begin(), n, frame.begin());
  p.samples.erase(p.samples.begin(), p.samples.begin() + static_cast<std::ptrdiff_t>(n));
  std::fill(frame.begin() + static_cast<std::ptrdiff_t>(n), frame.end(), 0.0f);
}

namespace {

std::unique_ptr<webrtc::AudioProcessing> make_processing() {
  // The reference is delayed by the lag instead of by reported device delays,
  // so the canceller estimates the remaining delay itself.
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  webrtc::ProcessingConfig streams = {{webrtc::StreamConfig(16000, 1), webrtc::StreamConfig(16000, 1),
                                       webrtc::StreamConfig(16000, 1), webrtc::StreamConfig(16000, 1)}};
  apm->Initialize(streams);
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  apm->echo_cancellation()->Enable(true);
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
  apm->noise_suppression()->Enable(true);
  return apm;
}

bool finite(std::span<const float> frame) {
  return std::all_of(frame.begin(), frame.end(), [](float s) { return std::isfinite(s); });
}

}  // namespace

std::unique_ptr<Canceller> Canceller::create() {
  std::unique_ptr<Canceller> c(new Canceller());
  c->apm_ = make_processing();
  c->lag_.reserve(kLag + 640);
  c->lag_.assign(kLag, 0.0f);
  return c;
}

Canceller::~Canceller() = default;

void Canceller::clean(std::span<const float> samples, Played& played, engine::Peak& peak,
                      engine::Queue& queue) {
  lag_.insert(lag_.end(), samples.begin(), samples.end());
  const std::size_t frames = lag_.size() > kLag ? (lag_.size() - kLag) / kFrame : 0;
  const webrtc::StreamConfig mono(16000, 1);
  for (std::size_t i = 0; i < frames; ++i) {
    Played::take(played, reference_);
    const float* ref_in[] = {reference_.data()};
    float* ref_out[] = {render_out_.data()};
    apm_->ProcessReverseStream(ref_in, mono, mono, ref_out);
    const float* mic_in[] = {lag_.data() + i * kFrame};
    float* mic_out[] = {cleaned_.data()};
    apm_->set_stream_delay_ms(0);
    apm_->ProcessStream(mic_in, mono, mono, mic_out);
    if (!finite(cleaned_)) {
      // The canceller's state has diverged (seen under load with finite
      // input): this frame goes on uncancelled and a fresh canceller starts
      // adapting again, so dictation never receives samples that are not numbers.
      std::transform(lag_.data() + i * kFrame, lag_.data() + (i + 1) * kFrame, cleaned_.begin(), or_silence);
      apm_ = make_processing();
    }
    peak.raise(engine::level(cleaned_));
    queue.append(cleaned_);
  }
  lag_.erase(lag_.begin(), lag_.begin() + static_cast<std::ptrdiff_t>(frames * kFrame));
}

std::unique_ptr<Speakers> Speakers::open_into(std::shared_ptr<Played> played) {
  auto device = platform::audio::host()->default_output();
  if (!device) return nullptr;
  auto config = device->default_output_config();
  if (!config) return nullptr;
  if (config->format != platform::audio::SampleFormat::I16 && config->format != platform::audio::SampleFormat::F32)
    return nullptr;
  auto resampler = std::make_shared<engine::Resampler>(engine::Resampler::for_rate(config->rate));
  auto stream = device->build_input_stream(
      *config,
      [played, resampler, out = std::vector<float>()](const platform::audio::Buffer& b) mutable {
        out.clear();
        engine::to_mono(b, *resampler, out);
        Played::push(*played, out);
      },
      [](const platform::audio::Error&) {});
  if (!stream || !(*stream)->start()) return nullptr;
  return std::make_unique<Speakers>(Speakers{std::move(played), std::move(*stream)});
}

Beside Beside::open() {
  Beside b;
  b.played = std::make_shared<Played>();
  b.channel_ = std::make_shared<Channel>();
  try {
    base::spawn_named("ombrel-speakers", [played = b.played, channel = b.channel_] {
      auto speakers = Speakers::open_into(played);
      std::unique_lock lock(channel->mu);
      channel->cv.wait(lock, [&] { return channel->closed; });
      lock.unlock();
      speakers.reset();
    }).detach();
  } catch (const std::system_error&) {
    // Without the loopback thread the canceller works against silence.
  }
  return b;
}

Beside::~Beside() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mu);
    channel_->closed = true;
  }
  channel_->cv.notify_all();
}

}  // namespace voice::echo
