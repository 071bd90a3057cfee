/*
 * Pins down how recognised text is cleaned, which text counts as having content, and how many
 * threads recognition gets, through tables of inputs and expected results.
 */
#include "voice/speech.h"

#include <gtest/gtest.h>

TEST(SpeechText, Cleaning) {
  // A sentence is dropped only when it directly repeats the one before, so "Go. Stop. Go." stays
  // whole. An unfinished tail goes too if it repeats the start of the previous sentence.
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
  // Half of 16 is 8, capped to 4. A wish of 8 on 4 processors is held to 2, and a wish of 0 is
  // raised to 1.
  EXPECT_EQ(threads(std::nullopt, 16u), 4);
  EXPECT_EQ(threads(2u, 16u), 2);
  EXPECT_EQ(threads(8u, 4u), 2);
  EXPECT_EQ(threads(0u, 16u), 1);
  EXPECT_EQ(threads(std::nullopt, 1u), 1);
  EXPECT_EQ(threads(std::nullopt, 6u), 3);
  EXPECT_EQ(threads(std::nullopt, std::nullopt), 2);
  EXPECT_GE(threads(std::nullopt), 1);
}
