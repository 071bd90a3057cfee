/*
 * Checks how 16 kHz speech is prepared and cut: input is averaged down, each block is judged
 * voiced or not against a moving noise floor, and the cutter turns the stream into utterances. The
 * cutter tests call hear, deaf, fill and flush directly, then read the events sent and the
 * cutter's own counters. Event times come from a running count at 16 samples per millisecond, so
 * audio that is thrown away must still be counted. A manual clock and a fake recogniser stand in
 * for real time and a model.
 */
#include "voice/cutter.h"

#include <gtest/gtest.h>

#include "voice/resampler.h"
#include "voice/tests/fakes.h"

using voice::engine::Cutter;
using voice::engine::Resampler;
using voice_test::tone;

TEST(Resampler, AveragesDownTo16k) {
  struct Case {
    double step;
    std::vector<float> in;
    std::vector<float> out;
  };
  const Case cases[] = {
      {3.0, {3, 6, 9, 1, 1, 1}, {6, 1}},
      {1.0, {0.5f, -0.25f}, {0.5f, -0.25f}},
      {0.5, {1, 2}, {1, 2}},                    // under 16 kHz: never stretched
      {2.75625, {1, 1, 1, 4, 4, 4}, {1, 4}},    // 44100 Hz: three, then two or three
      {3.0, {1, 1}, {}},                         // the remainder waits
  };
  for (const auto& c : cases) {
    // The step is the number of input samples per output sample, so 3.0 turns {3, 6, 9} into their
    // mean, 6. Each case needs a fresh resampler because a remainder stays inside it for the next
    // feed.
    Resampler r(c.step);
    EXPECT_EQ(r.feed(c.in), c.out) << c.step;
  }
  // Block boundaries do not change the output.
  Resampler whole(3.0), split(3.0);
  std::vector<float> in = {3, 6, 9, 1, 1, 1};
  auto a = whole.feed(in);
  auto b = split.feed(std::span(in).first(3));
  auto b2 = split.feed(std::span(in).subspan(3));
  b.insert(b.end(), b2.begin(), b2.end());
  EXPECT_EQ(a, b);
  EXPECT_DOUBLE_EQ(Resampler::for_rate(44100).step, 2.75625);
}

// measure both judges the block and moves the floor through the reference. A level below the floor
// pulls it down by 0.2 of the difference, an unvoiced level above it raises it by 0.05, and a
// voiced one by only 0.001, so speech hardly lifts the threshold. From 0.002, level 0.001 gives
// 0.0018 and level 0.009 gives 0.002007.
TEST(BlockRule, VoicedAboveThresholdAndFloorMoves) {
  struct Case {
    float floor;
    float amplitude;  // a square wave's level equals its amplitude
    bool voiced;
    float new_floor;
  };
  const Case cases[] = {
      // Equal to the threshold (3 × floor, exact in binary): unvoiced.
      {0.00390625f, 0.01171875f, false, 0.00390625f + (0.01171875f - 0.00390625f) * 0.05f},
      {0.002f, 0.009f, true, 0.002f + (0.009f - 0.002f) * 0.001f},
      {0.002f, 0.001f, false, 0.002f + (0.001f - 0.002f) * 0.2f},
      {0.0005f, 0.0f, false, 0.0005f},                                // never below 0.0005
      {0.05f, 0.1f, false, 0.05f},                                    // threshold 0.15; never above 0.05
      {0.01f, 0.031f, true, 0.01f + (0.031f - 0.01f) * 0.001f},       // threshold 3 × floor
  };
  for (const auto& c : cases) {
    float floor = c.floor;
    auto m = voice::engine::measure(tone(480, c.amplitude), floor);
    EXPECT_EQ(m.voiced, c.voiced) << c.amplitude;
    EXPECT_FLOAT_EQ(floor, c.new_floor) << c.amplitude;
  }
}

namespace {

// Kept apart from the gtest fixture so that table cases can each build a fresh one. The event
// function captures the recorder's address and the cutter points at the clock, so a Rig must stay
// where it was built. The recorder is declared before the event function that is initialised from
// it.
struct Rig {
  base::ManualClock clock;
  voice_test::FakeSpeech speech;
  voice_test::Recorder recorder;
  voice::EventFn events = recorder.fn();
  Cutter cutter;
  Rig() { cutter.clock = &clock; }

  void blocks(int count, bool voiced) {
    for (int i = 0; i < count; ++i) cutter.hear(tone(480, voiced ? 0.1f : 0.0f), voiced, speech, events);
  }
  std::vector<voice::event::Line> lines() { return recorder.all<voice::event::Line>(); }
};

struct CutterTest : ::testing::Test, Rig {};

}  // namespace

TEST_F(CutterTest, UtteranceEndsAfterPause) {
  blocks(5, false);
  blocks(10, true);  // exactly 4800 voiced samples
  blocks(26, false);
  EXPECT_TRUE(lines().empty());
  blocks(1, false);  // the 27th: silence reaches 12960 ≥ 12800
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].start_ms, 0u);
  EXPECT_EQ(lines()[0].end_ms, 15 * 30u);  // the end of the last voiced block
  ASSERT_EQ(speech.passes.size(), 1u);
  // The pass gets the silence too: 5 + 10 + 27 blocks are 20160 samples, although the line's end
  // time stops at 450 ms.
  EXPECT_EQ(speech.passes[0], std::pair(std::size_t{42 * 480}, voice::speech::Pass::Line));
  EXPECT_TRUE(cutter.buf.empty());
  EXPECT_EQ(cutter.voiced, 0u);
}

TEST_F(CutterTest, ShortSpeechIsForgottenAndTrimmed) {
  blocks(9, true);  // 4320: too short
  blocks(27, false);
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(cutter.voiced, 0u);
  // What remains is 300 ms of pure silence, so the silence count equals the buffer size. With the
  // voiced count back at zero, the flush below makes no pass.
  EXPECT_EQ(cutter.buf.size(), 4800u);
  EXPECT_EQ(cutter.silence, 4800u);
  cutter.flush(speech, events);
  EXPECT_TRUE(speech.passes.empty());
}

TEST_F(CutterTest, LongSpeechIsCutAt25Seconds) {
  blocks(833, true);  // 399840
  EXPECT_TRUE(lines().empty());
  blocks(1, true);  // 400320 ≥ 400000
  ASSERT_EQ(lines().size(), 1u);
  blocks(20, true);
  blocks(27, false);
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[1].start_ms, 834 * 30u);  // the time of the cut
}

TEST_F(CutterTest, EmptyTextSendsNothing) {
  speech.answer = "";
  blocks(10, true);
  cutter.flush(speech, events);
  EXPECT_EQ(speech.passes.size(), 1u);
  EXPECT_TRUE(lines().empty());
}

// When hearing stops during an utterance, deaf lets it run on for a short tail. The tail is
// limited by a budget of 4000 samples (250 ms), less the silence already held, and by a deadline
// on the clock.
TEST_F(CutterTest, TailTakesTheRestOfTheUtterance) {
  blocks(10, true);
  blocks(2, false);  // silence 960: the tail may take 3040 more
  cutter.deaf(0, tone(480, 0.1f), speech, events);
  EXPECT_TRUE(cutter.tail_deadline.has_value());
  EXPECT_EQ(cutter.tail_budget, 3040u - 480u);
  EXPECT_EQ(cutter.buf.size(), 12u * 480 + 480);  // the voiced block joined (hard stop off)
  cutter.deaf(0, tone(4000, 0.0f), speech, events);  // more than the budget
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(cutter.total, 13u * 480 + 4000);
  EXPECT_FALSE(cutter.tail_deadline.has_value());
}

TEST_F(CutterTest, TailEndsAtItsDeadline) {
  blocks(10, true);
  cutter.deaf(0, tone(480, 0.0f), speech, events);
  EXPECT_TRUE(lines().empty());
  // The two blocks use only 960 of the 4000 samples, so the clock ends this tail, not the budget.
  // The second deaf call is what notices the deadline.
  clock.advance(std::chrono::milliseconds(500));
  cutter.deaf(0, tone(480, 0.0f), speech, events);
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(CutterTest, TailEndsAtOnceWhenItCannot) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> run;
  };
  const Case cases[] = {
      {"silence already 4000", [](Rig& t) {
         t.blocks(10, true);
         t.cutter.hear(tone(4000, 0.0f), false, t.speech, t.events);
         t.cutter.deaf(0, tone(480, 0.1f), t.speech, t.events);
       }},
      {"missing audio", [](Rig& t) {
         t.blocks(10, true);
         t.cutter.deaf(100, {}, t.speech, t.events);
       }},
      {"hard stop on a voiced block", [](Rig& t) {
         t.blocks(10, true);
         t.cutter.hard_stop = true;
         t.cutter.deaf(0, tone(480, 0.1f), t.speech, t.events);
       }},
  };
  for (const auto& c : cases) {
    Rig t;
    c.run(t);
    ASSERT_EQ(t.lines().size(), 1u) << c.what;
    EXPECT_FALSE(t.cutter.tail_deadline) << c.what;
  }
  // The hard stop leaves the voiced block out of the utterance.
  Rig t;
  t.blocks(10, true);
  t.cutter.hard_stop = true;
  t.cutter.deaf(0, tone(480, 0.1f), t.speech, t.events);
  EXPECT_EQ(t.speech.passes[0].first, 4800u);
  EXPECT_EQ(t.cutter.total, 4800u + 480);
  // Missing audio is counted after the utterance's end was stamped.
  Rig m;
  m.blocks(10, true);
  m.cutter.deaf(16000, {}, m.speech, m.events);
  EXPECT_EQ(m.lines()[0].end_ms, 300u);
  EXPECT_EQ(m.cutter.total, 4800u + 16000);
}

TEST_F(CutterTest, TimelineCountsWhatWasNotHeard) {
  // No utterance is open, so nothing is buffered, but 160000 / 16 = 10000 ms still pass on the
  // timeline.
  cutter.deaf(0, tone(160000, 0.1f), speech, events);  // 10 s while not hearing, nothing held
  EXPECT_TRUE(cutter.buf.empty());
  blocks(10, true);
  blocks(27, false);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].start_ms, 10000u);
}

// fill adds silence by count alone and obeys the same 12800-sample pause rule as silence that was
// heard, whether it comes in pieces (12799 + 1) or at once.
TEST_F(CutterTest, FillEndsOrPadsTheUtterance) {
  blocks(10, true);
  cutter.fill(12799, speech, events);  // silence, but not yet a pause
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(cutter.silence, 12799u);
  cutter.fill(1, speech, events);
  ASSERT_EQ(lines().size(), 1u);

  blocks(10, true);
  cutter.fill(12800, speech, events);  // longer than a pause: ended, then counted
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_TRUE(cutter.buf.empty());
  EXPECT_EQ(cutter.total, 4800u + 12800 + 4800 + 12800);
}
