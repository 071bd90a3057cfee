/*
 * Runs the recogniser end to end: a fixture model is saved and loaded, test sentences are spoken
 * into WAV files, and sessions decode them. The fixture's tests share one model, so a decoder
 * given back by one session may serve the next. The last test loads files that lack something a
 * model needs.
 */
#include "platform/speech/recogniser.h"

#include <gtest/gtest.h>

#include "platform/audio/wav.h"
#include "platform/speech/tests/gguf_fixture.h"
#include "platform/speech/tests/spoken.h"

namespace speech = platform::speech;

namespace {

speech::RunOptions verbatim() {
  speech::RunOptions o;
  o.style = speech::Style::Verbatim;
  return o;
}

std::filesystem::path temp(const std::string& name) {
  return std::filesystem::path(::testing::TempDir()) / name;
}

class Recogniser : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The model lives in a static member and is
  // released after the last one.
  static void SetUpTestSuite() {
    gguf_fixture::speech_model().save(temp("speech.gguf"));
    auto m = speech::Model::load(temp("speech.gguf"));
    ASSERT_TRUE(m) << m.error();
    model = *m;
  }
  static void TearDownTestSuite() { model.reset(); }
  // Asks for 16000 Hz because run() expects that rate. Each call overwrites the same file, and
  // unreadable audio fails the test and yields no samples.
  static std::vector<float> say(const std::string& text) {
    auto path = temp("say.wav");
    EXPECT_TRUE(spoken::speak(text, path, 16000));
    auto wav = platform::audio::read_wav(path);
    EXPECT_TRUE(wav) << wav.error();
    return wav ? wav->mono() : std::vector<float>{};
  }
  static inline std::shared_ptr<speech::Model> model;
};

}  // namespace

TEST_F(Recogniser, VocabularyIsTheModelsWholeWords) {
  EXPECT_EQ(model->architecture(), "cohere_v2");
  // "<unk>", the bare mark and the piece "ing" are no words.
  EXPECT_EQ(model->vocabulary().size(), 16u);
  EXPECT_EQ(model->vocabulary().front(), "open");
  EXPECT_EQ(model->device().backend, "CPU");
}

TEST_F(Recogniser, HearsSpokenWords) {
  auto session = speech::Session::open(model, {.threads = 1, .max_tokens = 256, .gpu = false});
  ASSERT_TRUE(session) << session.error();
  auto samples = say("open the door please");
  // This local hides the helper function of the same name for the rest of the test.
  speech::RunOptions verbatim;
  verbatim.timestamps = speech::Timestamps::None;
  verbatim.style = speech::Style::Verbatim;
  auto t = session->run(samples, verbatim);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->text, "open the door please");
  EXPECT_TRUE(t->words.empty());

  speech::RunOptions clean;
  // The same session runs twice, which works because each run starts and ends its own utterance.
  t = session->run(samples, clean);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "Open the door please.");
  ASSERT_EQ(t->words.size(), 4u);
  EXPECT_LT(t->words[0].start_ms, t->words[3].start_ms);
  // At 16 samples per millisecond, size / 16 is the length of the audio in ms; one frame of 10 ms
  // is allowed on top, since word ends are rounded to whole frames.
  EXPECT_LE(t->words[3].end_ms, samples.size() / 16 + 10);
}

TEST_F(Recogniser, SilenceGivesNoWords) {
  auto session = speech::Session::open(model, {});
  ASSERT_TRUE(session);
  // One second of silence. The grammar accepts zero words, so this is a success with empty text
  // and not an error.
  std::vector<float> silence(16000, 0.0f);
  auto t = session->run(silence, verbatim());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text, "");
}

TEST_F(Recogniser, CapAndAbortStopWithWhatWasDecoded) {
  auto session = speech::Session::open(model, {.threads = 1, .max_tokens = 2});
  ASSERT_TRUE(session);
  auto samples = say("open the door please");
  auto t = session->run(samples, verbatim());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, speech::RunErrorKind::Truncated);
  ASSERT_TRUE(t.error().partial);
  // Four words are spoken and the cap is 2, so the error still carries the first two.
  EXPECT_EQ(t.error().partial->text, "open the");

  auto stop_now = verbatim();
  // The cap would be exceeded here as well, but the abort is noted first and decides the kind.
  stop_now.abort = [] { return true; };
  auto aborted = session->run(samples, stop_now);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().kind, speech::RunErrorKind::Aborted);
}

TEST_F(Recogniser, SessionSettingsAreChecked) {
  // Each call has a single bad setting and leaves the others valid, so that setting alone causes
  // the refusal.
  EXPECT_FALSE(speech::Session::open(model, {.threads = 1, .max_tokens = 256, .gpu = true}));
  EXPECT_FALSE(speech::Session::open(model, {.threads = 0}));
}

TEST(RecogniserLoad, RefusesWhatIsNoModel) {
  auto path = temp("bad.gguf");
  std::ofstream(path) << "not a model at all";
  auto m = speech::Model::load(path);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("not a GGUF file"), std::string::npos);

  // A well-formed file this time, so it gets past the reader and is refused for its missing
  // architecture.
  gguf_fixture::Writer().text("general.name", "nameless").save(path);
  m = speech::Model::load(path);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "the file names no architecture");

  // No vocabulary: it loads, but no session can hear anything with it.
  gguf_fixture::Writer().text("general.architecture", "cohere_v2").save(path);
  m = speech::Model::load(path);
  ASSERT_TRUE(m) << m.error();
  // The default settings are valid, so the refusal comes from the empty vocabulary.
  EXPECT_FALSE(speech::Session::open(*m, {}));
}
