#include "voice/echo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "platform/audio/scripted.h"
#include "voice/capture.h"
#include "voice/tests/session_rig.h"

namespace audio = platform::audio;
using voice::echo::Played;

TEST(EchoPlayed, KeepsAtMost80Milliseconds) {
  struct Case {
    std::size_t pushed;
    std::size_t kept;
  };
  for (auto c : {Case{1280, 1280}, Case{1281, 320}, Case{100, 100}}) {
    Played p;
    std::vector<float> s(c.pushed);
    std::iota(s.begin(), s.end(), 0.0f);
    Played::push(p, s);
    ASSERT_EQ(p.samples.size(), c.kept) << c.pushed;
    EXPECT_EQ(p.samples.back(), static_cast<float>(c.pushed - 1));  // the newest stay
  }
  Played p;
  Played::push(p, std::vector<float>(100, 0.5f));
  std::vector<float> frame(160, 9.0f);
  Played::take(p, frame);
  EXPECT_EQ(frame[99], 0.5f);
  EXPECT_EQ(frame[100], 0.0f);
  EXPECT_EQ(frame[159], 0.0f);
  EXPECT_TRUE(p.samples.empty());
}

TEST(EchoCanceller, TrailsTheMicrophoneBy100Milliseconds) {
  auto c = voice::echo::Canceller::create();
  Played played;
  voice::engine::Peak peak;
  voice::engine::Queue queue;
  c->clean(std::vector<float>(480, 0.25f), played, peak, queue);
  EXPECT_EQ(queue.take().size(), 480u);  // three frames, all of the first zeros
  EXPECT_EQ(c->waiting(), 1600u);
  c->clean(std::vector<float>(100, 0.25f), played, peak, queue);
  EXPECT_TRUE(queue.take().empty());
  EXPECT_EQ(c->waiting(), 1700u);
  c->clean(std::vector<float>(70, 0.25f), played, peak, queue);
  EXPECT_EQ(queue.take().size(), 160u);
  EXPECT_EQ(c->waiting(), 1610u);
}

TEST(EchoSpeakers, LoopbackFillsTheReference) {
  auto host = std::make_shared<audio::ScriptedHost>();
  audio::ScriptedDevice::Setup out;
  out.name = "Speakers";
  out.can_capture = false;
  out.output = audio::Config{48000, 2, audio::SampleFormat::F32};
  auto speakers = host->add(out, false, true);
  audio::use_host(host);
  auto played = std::make_shared<Played>();
  auto open = voice::echo::Speakers::open_into(played);
  ASSERT_TRUE(open);
  std::vector<float> frames;
  for (int i = 0; i < 480; ++i) {
    frames.push_back(0.1f * static_cast<float>(i % 3));  // left
    frames.push_back(0.3f);                              // right
  }
  ASSERT_TRUE(speakers->deliver(std::span<const float>(frames)));
  ASSERT_EQ(played->samples.size(), 160u);
  EXPECT_FLOAT_EQ(played->samples[0], (0.0f + 0.1f + 0.2f) / 3 / 2 + 0.15f);
  open.reset();
  EXPECT_EQ(speakers->running(), 0);
  // An output format the loopback does not read gives no loopback.
  out.output = audio::Config{48000, 2, audio::SampleFormat::U16};
  host->add(out, false, true);
  EXPECT_FALSE(voice::echo::Speakers::open_into(played));
  audio::use_host(nullptr);
}

namespace {

double energy(std::span<const float> s) {
  double e = 0;
  for (float x : s) e += static_cast<double>(x) * x;
  return e;
}

}  // namespace

// The played sound, heard again by the microphone 30 ms later and quieter, is
// taken out. The reduction is measured and reported, not held to a figure.
TEST(EchoCanceller, ReducesAnEcho) {
  auto path = voice_test::temp_path("echo-far.wav");
  ASSERT_TRUE(spoken::speak("open the door please and close the window", path, 16000));
  auto far = audio::read_wav(path)->mono();
  std::vector<float> played_all;
  for (int i = 0; i < 3; ++i) played_all.insert(played_all.end(), far.begin(), far.end());
  const std::size_t delay = 480;
  std::vector<float> mic(played_all.size(), 0.0f);
  for (std::size_t i = delay; i < mic.size(); ++i) mic[i] = 0.6f * played_all[i - delay];

  auto c = voice::echo::Canceller::create();
  Played played;
  voice::engine::Peak peak;
  voice::engine::Queue queue;
  for (std::size_t at = 0; at + 160 <= mic.size(); at += 160) {
    // The reference arrives with the microphone, 100 ms ahead of the frame processed.
    Played::push(played, std::span(played_all).subspan(at, 160));
    c->clean(std::span(mic).subspan(at, 160), played, peak, queue);
  }
  auto cleaned = queue.take();
  // Compare the last third (the canceller has adapted by then), aligned for the 100 ms lag.
  const std::size_t from = cleaned.size() * 2 / 3;
  const double in = energy(std::span(mic).subspan(from - 1600, cleaned.size() - from));
  const double out = energy(std::span(cleaned).subspan(from));
  const double db = 10 * std::log10(in / std::max(out, 1e-12));
  RecordProperty("echo_reduction_db", std::to_string(db));
  std::printf("echo reduced by %.1f dB\n", db);
  EXPECT_GT(db, 3.0);
}

// A sample that is not a number (a broken capture, or the canceller itself)
// must neither reach dictation nor spoil the frames after it.
TEST(EchoCanceller, KeepsNonFiniteSamplesOutOfTheQueue) {
  auto c = voice::echo::Canceller::create();
  Played played;
  voice::engine::Peak peak;
  voice::engine::Queue queue;
  std::vector<float> mic(160 * 40);
  for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  mic[2000] = std::nanf("");
  mic[2100] = INFINITY;
  std::vector<float> far(mic.begin(), mic.begin() + 160);
  far[7] = std::nanf("");
  for (int round = 0; round < 3; ++round)
    for (std::size_t at = 0; at < mic.size(); at += 160) {
      Played::push(played, far);
      c->clean(std::span(mic).subspan(at, 160), played, peak, queue);
    }
  auto out = queue.take();
  ASSERT_FALSE(out.empty());
  std::size_t bad = 0;
  for (float s : out) bad += std::isfinite(s) ? 0 : 1;
  EXPECT_EQ(bad, 0u);
  // The frames after the broken one are still the canceller's, not silence.
  const double tail = energy(std::span(out).subspan(out.size() - 1600));
  EXPECT_GT(tail, 0.0);
}

// A canceller whose state has diverged (here: a reference that is not a
// number, slipped past `push`) passes the microphone on and starts afresh.
TEST(EchoCanceller, RecoversFromADivergedState) {
  auto c = voice::echo::Canceller::create();
  Played played;
  voice::engine::Peak peak;
  voice::engine::Queue queue;
  std::vector<float> mic(160);
  for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  for (int frame = 0; frame < 60; ++frame) {
    {
      std::lock_guard lock(played.mu);
      played.samples.assign(160, frame == 20 ? std::nanf("") : 0.1f);
    }
    c->clean(mic, played, peak, queue);
  }
  auto out = queue.take();
  ASSERT_EQ(out.size(), 60u * 160u);
  for (float s : out) ASSERT_TRUE(std::isfinite(s));
  EXPECT_GT(energy(std::span(out).subspan(out.size() - 800)), 0.0);
}
