/*
 * Checks that a WAV survives writing and reading, and that other input is refused.
 */
#include "platform/audio/wav.h"

#include <gtest/gtest.h>

namespace audio = platform::audio;

TEST(Wav, WritesAndReadsBack) {
  auto path = std::filesystem::path(::testing::TempDir()) / "two.wav";
  audio::Wav wav{48000, 2, {0.5f, -0.5f, 1.0f, 0.0f, -1.0f, -1.0f}};
  ASSERT_TRUE(audio::write_wav(path, wav));
  auto back = audio::read_wav(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->rate, 48000u);
  EXPECT_EQ(back->channels, 2);
  ASSERT_EQ(back->samples.size(), 6u);
  // Writing scales by 32767 and reading divides by 32768, so 1.0 returns as about 0.99997.
  EXPECT_NEAR(back->samples[2], 1.0f, 1e-4);
  auto mono = back->mono();
  ASSERT_EQ(mono.size(), 3u);
  EXPECT_NEAR(mono[0], 0.0f, 1e-4);
  EXPECT_NEAR(mono[1], 0.5f, 1e-4);
  EXPECT_NEAR(mono[2], -1.0f, 1e-4);
}

TEST(Wav, RefusesWhatIsNoWav) {
  // Long enough and a RIFF file, so the form type decides.
  const std::uint8_t junk[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  EXPECT_FALSE(audio::parse_wav(junk));
  EXPECT_FALSE(audio::parse_wav({}));
}
