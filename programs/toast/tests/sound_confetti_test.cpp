// The built-in sounds and their volume, and the closed-form confetti burst.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "confetti/confetti.h"
#include "sound/sound.h"

namespace toast {
namespace {

TEST(Sound, BuiltInFilesHaveTheirFormat) {
  struct Case {
    std::uint8_t index;
    std::size_t size, data;
    std::uint16_t channels;
  } cases[] = {{0, 23374, 23296, 2}, {1, 12366, 12288, 1}, {2, 44310, 44160, 1}};
  for (const auto& c : cases) {
    const auto& f = sound::builtin(c.index);
    EXPECT_EQ(f.size(), c.size);
    auto pcm = sound::pcm_data(f);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->second, c.data);
    EXPECT_EQ(f[22], c.channels);
  }
}

TEST(Sound, VolumeScalesSamplesAndCaches) {
  for (double v : {0.0, -1.0, double(NAN), 0.004}) EXPECT_FALSE(sound::sound_bytes(0, v)) << v;
  EXPECT_TRUE(sound::sound_bytes(0, 0.005));
  EXPECT_EQ(**sound::sound_bytes(1, 1.0), sound::builtin(1));
  EXPECT_EQ(**sound::sound_bytes(1, 1.5), sound::builtin(1));

  std::vector<std::uint8_t> wav(sound::builtin(1));
  auto pcm = *sound::pcm_data(wav);
  auto put = [&](std::size_t i, std::int16_t v) {
    wav[pcm.first + 2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    wav[pcm.first + 2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  auto get = [&](const std::vector<std::uint8_t>& b, std::size_t i) {
    return static_cast<std::int16_t>(b[pcm.first + 2 * i] | (b[pcm.first + 2 * i + 1] << 8));
  };
  put(0, 1000);
  put(1, -32768);
  auto scaled = sound::scale_wav(wav, 0.6);
  EXPECT_EQ(get(*scaled, 0), 600);
  EXPECT_EQ(get(*scaled, 1), -19661);
  EXPECT_TRUE(
      std::equal(wav.begin(), wav.begin() + pcm.first, scaled->begin()));  // header unchanged

  auto a = *sound::sound_bytes(0, 0.6);
  EXPECT_EQ(*sound::sound_bytes(1, 0.6), *sound::sound_bytes(1, 0.6));
  EXPECT_EQ(*sound::sound_bytes(0, 0.6), a);   // still cached
  EXPECT_NE(*sound::sound_bytes(0, 0.61), a);  // a new volume drops the cache

  // A data chunk before its format chunk yields no samples: returned unchanged.
  std::vector<std::uint8_t> odd = {'R', 'I', 'F', 'F', 0,   0, 0, 0, 'W', 'A', 'V',
                                   'E', 'd', 'a', 't', 'a', 2, 0, 0, 0,   1,   2};
  EXPECT_FALSE(sound::pcm_data(odd));
  EXPECT_EQ(*sound::scale_wav(odd, 0.5), odd);
}

TEST(Sound, ChunksThatEndTheFileAreReadWithinIt) {
  // An odd-sized last chunk without its pad byte, and one whose pad byte ends
  // the file: neither may be read past, and neither holds samples.
  for (std::size_t pad : {0, 1}) {
    std::vector<std::uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                      'L', 'I', 'S', 'T', 3, 0, 0, 0, 1,   2,   3};
    riff.resize(riff.size() + pad);
    // The bytes end where an unreadable page begins: a read past them faults.
    const long page = ::sysconf(_SC_PAGESIZE);
    void* mem =
        ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<std::uint8_t*>(mem) + page, page, PROT_NONE), 0);
    std::uint8_t* at = static_cast<std::uint8_t*>(mem) + page - riff.size();
    std::copy(riff.begin(), riff.end(), at);
    EXPECT_FALSE(sound::pcm_data({at, riff.size()})) << pad;
    ::munmap(mem, 2 * page);
  }
  // The same chunk followed by a data chunk that the format makes usable.
  std::vector<std::uint8_t> wav(sound::builtin(1).begin(), sound::builtin(1).begin() + 36);
  const std::uint8_t odd[] = {'L', 'I', 'S', 'T', 3,   0, 0, 0, 1, 2, 3,
                              0,   'd', 'a', 't', 'a', 2, 0, 0, 0, 9, 9};
  wav.insert(wav.end(), std::begin(odd), std::end(odd));
  auto pcm = sound::pcm_data(wav);
  ASSERT_TRUE(pcm);
  EXPECT_EQ(*pcm, (std::pair<std::size_t, std::size_t>{wav.size() - 2, 2}));
}

TEST(Confetti, BurstIsDeterminedAndFollowsItsFormula) {
  const layout::Rect area{0, 0, 1280, 800}, centre{540, 350, 740, 450};
  auto a = confetti::Burst::make(centre, area, 42, 1.0),
       b = confetti::Burst::make(centre, area, 42, 1.0);
  ASSERT_EQ(a.seeds.size(), 150u);
  for (std::size_t i = 0; i < 150; ++i) {
    EXPECT_EQ(a.seeds[i].x0, b.seeds[i].x0);
    EXPECT_EQ(a.seeds[i].vy, b.seeds[i].vy);
    EXPECT_EQ(a.seeds[i].h, b.seeds[i].h);
    EXPECT_EQ(a.seeds[i].colour, b.seeds[i].colour);
  }
  EXPECT_EQ(a.seeds[8].colour, a.seeds[0].colour);
  EXPECT_DOUBLE_EQ(a.gravity, 0.4 * std::sqrt(1280.0 * 1280 + 800 * 800));
  // From the centre, a0 = 0, so every direction lies within base ± 1.2 with base = -0.35.
  for (const auto& s : a.seeds) {
    const double dir = std::atan2(s.vy, s.vx);
    EXPECT_GE(dir, -0.35 - 1.2 - 1e-9);
    EXPECT_LE(dir, -0.35 + 1.2 + 1e-9);
  }
  auto start = a.at(0);
  EXPECT_EQ(start[3].x, a.seeds[3].x0);
  EXPECT_EQ(start[3].y, a.seeds[3].y0);
  EXPECT_EQ(start[3].alpha, 1);
  EXPECT_EQ(start[3].h, a.seeds[3].h);
  EXPECT_DOUBLE_EQ(a.at(1.05)[0].alpha, 1);
  EXPECT_NEAR(a.at(1.275)[0].alpha, 0.5, 1e-12);
}

}  // namespace
}  // namespace toast
