#include "voice/speech.h"

#include <gtest/gtest.h>

#include "voice/tests/session_rig.h"

TEST(SpeechText, Cleaning) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello  world.  Hello world. How are", "Hello world. How are"},
      {"Thank you. Thank", "Thank you."},
      {"Go. Stop. Go.", "Go. Stop. Go."},
      {"It costs 3.50 now.", "It costs 3.50 now."},
      {"  \n ", ""},
      {"Really?! Yes!", "Really?! Yes!"},
      {"one\ttwo\nthree", "one two three"},
      {"Hi. Hi. Hi.", "Hi."},
      {"...", "..."},
  };
  for (auto [in, out] : cases) EXPECT_EQ(voice::speech::clean(in), out) << in;
}

TEST(SpeechText, LettersOrDigits) {
  EXPECT_FALSE(voice::speech::has_letter_or_digit("..."));
  EXPECT_FALSE(voice::speech::has_letter_or_digit(""));
  EXPECT_TRUE(voice::speech::has_letter_or_digit("3"));
  EXPECT_TRUE(voice::speech::has_letter_or_digit("\xE4\xBD\xA0"));  // a CJK letter
  EXPECT_FALSE(voice::speech::has_letter_or_digit("?! \xE2\x80\xA6"));
}

TEST(SpeechThreads, HalfTheProcessorsCappedAndWished) {
  using voice::speech::threads;
  EXPECT_EQ(threads(std::nullopt, 16u), 4);
  EXPECT_EQ(threads(2u, 16u), 2);
  EXPECT_EQ(threads(8u, 4u), 2);
  EXPECT_EQ(threads(0u, 16u), 1);
  EXPECT_EQ(threads(std::nullopt, 1u), 1);
  EXPECT_EQ(threads(std::nullopt, 6u), 3);
  EXPECT_EQ(threads(std::nullopt, std::nullopt), 2);
  EXPECT_GE(threads(std::nullopt), 1);
}

TEST(SpeechText, LinePassDropsNoise) {
  using voice::speech::Pass;
  testing::internal::CaptureStderr();
  EXPECT_EQ(voice::speech::finish_text("...", Pass::Line, true), "");
  EXPECT_EQ(voice::speech::finish_text("", Pass::Line, true), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "speech: dropped as noise \"...\"\nspeech: dropped as noise \"\"\n");
  EXPECT_EQ(voice::speech::finish_text("...", Pass::Partial, true), "...");
  EXPECT_EQ(voice::speech::finish_text("...", Pass::Final, false), "...");
  EXPECT_EQ(voice::speech::finish_text(" go  go. ", Pass::Line, false), "go go.");
}

TEST(SpeechPass, ShortBlocksArePaddedTo100Milliseconds) {
  setenv("OMBREL_VOICE_TRACE", "", 1);
  auto speech = voice::speech::Speech::open(voice_test::model_file(), voice::Mode::Dictation, "en", 1);
  ASSERT_TRUE(speech) << speech.error().message;
  testing::internal::CaptureStderr();
  EXPECT_EQ(speech->transcribe(std::vector<float>(480, 0.0f), voice::speech::Pass::Partial), "");
  auto err = testing::internal::GetCapturedStderr();
  unsetenv("OMBREL_VOICE_TRACE");
  EXPECT_NE(err.find("speech: 1600 samples in "), std::string::npos) << err;
  EXPECT_NE(err.find(" ms (Partial)"), std::string::npos) << err;
}
