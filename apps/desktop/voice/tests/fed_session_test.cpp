/*
 * Runs whole sessions whose audio is pushed by the caller instead of coming from a microphone,
 * using a model file and spoken test recordings. Pushed samples are resampled into a ring, the
 * engine thread takes them out, and the results come back as events that the tests collect.
 * Because pushing and transcribing run on different threads, a test has to wait for an event,
 * drain the ring or stop the session before it checks results. The last test skips the engine and
 * examines the ring alone.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/thread.h"
#include "voice/speech.h"
#include "voice/tests/session_rig.h"

using voice_test::Events;
using voice_test::model_file;
using voice_test::silence;

namespace {

voice::Options lines_options() {
  voice::Options o;
  o.threads = 2;
  o.partials = true;
  return o;
}

// Pushes in 10 ms pieces, as a page's audio arrives.
void push_all(const voice::Feed& feed, std::span<const float> samples, std::size_t rate) {
  // At 16000 Hz a piece is 160 samples, and the last one may be shorter. The rate must be at least
  // 100, or the step would be zero and the loop would never advance.
  for (std::size_t at = 0; at < samples.size(); at += rate / 100)
    feed.push(samples.subspan(at, std::min(rate / 100, samples.size() - at)));
}

struct Fed {
  voice::Session session;
  voice::Feed feed;
  // Weak, so that this helper does not itself keep the ring alive once the session and the feed
  // have let go of it.
  std::weak_ptr<voice::engine::Fed> ring;
  // Waits until the engine has taken everything pushed so far.
  void drained() {
    // Equal read and write positions mean that the ring is empty. The wait gives up after 2000 × 5
    // ms, about 10 seconds, without failing the test, and does nothing if the ring is already
    // gone.
    auto fed = ring.lock();
    for (int i = 0; fed && i < 2000 && fed->read.load() != fed->write.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

// Uses the engine's own start function rather than the public one because that returns the ring
// itself, which drained() needs. The public handles are then built around the same two parts.
Fed start_fed(std::uint32_t rate, Events& events) {
  auto s = voice::engine::start_feed(model_file(), rate, lines_options(), events.fn());
  EXPECT_TRUE(s);
  return Fed{voice::Session(std::move(s->first)), voice::Feed(s->second), s->second};
}

}  // namespace

TEST(FedSession, SpokenWordsComeOutAsPartialAndLine) {
  Events events;
  auto wav = voice_test::spoken_wav("red green blue");
  auto started = voice::start_feed(model_file(), wav.rate, lines_options(), events.fn());
  ASSERT_TRUE(started) << started.error().message;
  auto& [session, feed] = *started;
  push_all(feed, wav.samples, wav.rate);
  ASSERT_TRUE(events.wait_for<voice::event::Partial>());
  EXPECT_EQ(events.all<voice::event::Partial>()[0].text.find("red"), 0u);
  push_all(feed, silence(wav.rate), wav.rate);  // a pause ends the utterance
  ASSERT_TRUE(events.wait_for<voice::event::Line>());
  session.stop();
  EXPECT_FALSE(session.held());
  auto lines = events.all<voice::event::Line>();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "red green blue");  // verbatim for lines
  EXPECT_LT(lines[0].start_ms, 200u);
  const auto spoken_ms = wav.samples.size() * 1000 / wav.rate;
  // The end is the end of the speech, not of the pause that closed the utterance, so it may not
  // pass the recording's length. The 400 ms below that allow for quiet at the recording's end.
  EXPECT_GT(lines[0].end_ms, spoken_ms - 400);
  EXPECT_LE(lines[0].end_ms, spoken_ms);
  EXPECT_TRUE(events.kinds().ends_with("Line Ended")) << events.kinds();
  EXPECT_TRUE(events.all<voice::event::Level>().empty());
}

TEST(FedSession, StopTranscribesTheLastUtteranceAndCancelDropsIt) {
  auto wav = voice_test::spoken_wav("close the window");
  // (A pause alone may already end the utterance, so cancelling is tried
  // while hearing.)
  for (auto [cancel, hearing] : {std::pair{false, true}, std::pair{false, false}, std::pair{true, true}}) {
    Events events;
    auto fed = start_fed(wav.rate, events);
    auto& session = fed.session;
    push_all(fed.feed, wav.samples, wav.rate);
    // Without this wait, cancel could arrive before the engine had taken any speech, and the
    // missing line would prove nothing.
    fed.drained();
    // Stopping while not hearing finishes the utterance at once, without a tail.
    if (!hearing) session.pause();
    if (cancel) session.cancel();
    else session.stop();
    SCOPED_TRACE(testing::Message() << "cancel " << cancel << " hearing " << hearing);
    if (cancel) {
      EXPECT_TRUE(events.all<voice::event::Line>().empty()) << events.kinds();
      EXPECT_TRUE(events.kinds().ends_with("Ended")) << events.kinds();
      continue;
    }
    ASSERT_EQ(events.all<voice::event::Line>().size(), 1u) << events.kinds();
    EXPECT_EQ(events.all<voice::event::Line>()[0].text, "close the window");
    EXPECT_TRUE(events.kinds().ends_with("Line Ended"));
  }
}

TEST(FedSession, NotHearingDiscardsAndKeepsTheTimeline) {
  Events events;
  auto wav = voice_test::spoken_wav("one two three");
  auto fed = start_fed(wav.rate, events);
  fed.session.hear(false);
  push_all(fed.feed, wav.samples, wav.rate);  // discarded: nothing was in progress
  push_all(fed.feed, silence(wav.rate * 2), wav.rate);
  // The ring must be empty before hearing is switched on again, or speech still waiting in it
  // would be heard instead of discarded.
  fed.drained();
  fed.session.hear(true);
  push_all(fed.feed, wav.samples, wav.rate);
  auto& session = fed.session;
  // Nothing is drained first, so stop itself must see that words still in the ring reach the line.
  session.stop();
  auto lines = events.all<voice::event::Line>();
  ASSERT_EQ(lines.size(), 1u) << events.kinds();
  EXPECT_EQ(lines[0].text, "one two three");
  // The discarded speech and silence still count: the line starts after them.
  EXPECT_GE(lines[0].start_ms, (wav.samples.size() + 2 * wav.rate) * 1000 / wav.rate - 50);
}

TEST(FedSession, StartRefusals) {
  Events events;
  auto folder = voice_test::temp_path("a-folder");
  std::filesystem::create_directories(folder);
  for (auto path : {folder, voice_test::temp_path("nothing.gguf")}) {
    auto s = voice::start_feed(path, 16000, lines_options(), events.fn());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), (voice::StartError{"The speech model is not downloaded yet.", voice::StartError::Kind::NoModel}));
  }
  // One below the limit of 16000 Hz. The resampler only averages down and never stretches, so a
  // slower feed is refused.
  auto low = voice::start_feed(model_file(), 15999, lines_options(), events.fn());
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().message, "the feed's sample rate (15999 Hz) is under 16 kHz");

  auto other = voice_test::temp_path("other-arch.gguf");
  // The name differs from the accepted one, used further down, by a single trailing letter, so a
  // match on the beginning alone would let it through.
  gguf_fixture::speech_model("cohere_v2x").save(other);
  auto wrong = voice::start_feed(other, 16000, lines_options(), events.fn());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), (voice::StartError{"That file is not Ombrel's speech model; download it again.",
                                              voice::StartError::Kind::NoModel}));
  auto junk = voice_test::temp_path("junk.gguf");
  // The text starts with the GGUF magic, so the failure comes from what follows it. The temporary
  // stream closes at the end of this statement, which puts the bytes on disk before the model is
  // opened.
  std::ofstream(junk) << "GGUF but nothing else";
  auto bad = voice::start_feed(junk, 16000, lines_options(), events.fn());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("The speech model could not be loaded (")) << bad.error().message;
  EXPECT_EQ(bad.error().kind, voice::StartError::Kind::NoModel);
  // A model the recogniser can load but not run: it stays loaded all the same.
  auto wordless = voice_test::temp_path("wordless.gguf");
  gguf_fixture::Writer().text("general.architecture", "cohere_v2").save(wordless);
  auto mute = voice::start_feed(wordless, 16000, lines_options(), events.fn());
  ASSERT_FALSE(mute);
  EXPECT_EQ(mute.error(), (voice::StartError{"The speech model could not start (the model holds no word the "
                                             "recogniser knows).", voice::StartError::Kind::Other}));
  EXPECT_TRUE(voice::speech::loaded::cached());
  EXPECT_EQ(events.kinds(), "");  // failed starts send nothing
}

TEST(FedSession, ModelIsLoadedOnceAndReleased) {
  // The model cache outlives sessions within the process, so one left by an earlier test would
  // mean no load here and no trace line to count.
  voice::release();
  setenv("OMBREL_VOICE_TRACE", "1", 1);
  Events events;
  testing::internal::CaptureStderr();
  {
    auto a = voice::start_feed(model_file(), 16000, lines_options(), events.fn());
    // The same path, told differently.
    auto b = voice::start_feed(model_file().parent_path().string() + "//" + model_file().filename().string(),
                               16000, lines_options(), events.fn());
    ASSERT_TRUE(a && b);
  }
  auto err = testing::internal::GetCapturedStderr();
  unsetenv("OMBREL_VOICE_TRACE");
  std::size_t lines = 0;
  // Counts the trace line printed when the model is loaded. Moving on by one character after each
  // match keeps the search from finding the same one again.
  for (std::size_t at = 0; (at = err.find("speech: the model is on ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << err;
  // Both sessions are gone by now, yet the model stays loaded until release is called.
  EXPECT_TRUE(voice::speech::loaded::cached());
  voice::release();
  EXPECT_FALSE(voice::speech::loaded::cached());
}

TEST(FedSession, EngineThreadKeepsItsFullName) {
  Events events;
  auto started = voice::start_feed(model_file(), 16000, lines_options(), events.fn());
  ASSERT_TRUE(started);
  auto names = base::live_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "ombrel-voice-call"), names.end());
  // Linux keeps at most 15 characters of a thread name, so the 17-character name loses its last
  // two there, while the program's own list has it whole.
  EXPECT_EQ(base::os_thread_name("ombrel-voice-call"), "ombrel-voice-ca");
  auto& [session, feed] = *started;
  session.stop();
  feed.push(silence(1600));  // after the end: nothing happens
  session.stop();            // a stopped handle does nothing more
  EXPECT_EQ(events.kinds(), "Ended");
}

TEST(FedRing, PushResamplesIntoTheRing) {
  struct Case {
    std::uint64_t rate;
    std::vector<float> in;
    std::vector<float> ring;
  };
  const Case cases[] = {
      {16000, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},
      {48000, {0.3f, 0.6f, 0.9f, 0.1f, 0.1f, 0.1f, 1.0f}, {0.6f, 0.1f}},
  };
  for (const auto& c : cases) {
    auto fed = std::make_shared<voice::engine::Fed>(c.rate);
    voice::engine::push(fed, c.in);
    // At 48000 Hz seven samples make two: {0.3, 0.6, 0.9} average to 0.6 and the next three to
    // 0.1. The seventh waits in the resampler and is not counted as written.
    ASSERT_EQ(fed->write.load(), c.ring.size());
    for (std::size_t i = 0; i < c.ring.size(); ++i) EXPECT_FLOAT_EQ(fed->ring[i], c.ring[i]);
  }
  // A full ring drops new samples and counts them; a busy resampler counts the input.
  auto fed = std::make_shared<voice::engine::Fed>(16000);
  voice::engine::push(fed, silence(voice::engine::kRing + 5));
  EXPECT_EQ(fed->write.load(), voice::engine::kRing);
  EXPECT_EQ(fed->overflow.load(), 5u);
  {
    std::lock_guard hold(fed->resampler_mu);
    // This thread already holds the resampler's lock, so push has to give up and count the seven
    // samples. If it waited for the lock, the test would hang here.
    voice::engine::push(fed, silence(7));
  }
  EXPECT_EQ(fed->busy.load(), 7u);
}
