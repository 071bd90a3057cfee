/*
 * Synthesises three short sounds as complete WAV files in memory and hands out copies scaled to a
 * volume. The files are built together on first use and kept for the life of the program. A
 * request rounds its volume, looks in a mutex-guarded cache that holds one volume at a time, and
 * on a miss walks the RIFF chunks to find the samples and scales them one by one. Results are
 * shared pointers to constant bytes, so a caller's sound outlives a cache flush.
 */
#include "sound/sound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

namespace toast::sound {
namespace {

void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
void tag(std::vector<std::uint8_t>& b, std::string_view t) {
  b.insert(b.end(), t.begin(), t.end());
}

// A RIFF/WAVE file of 16-bit PCM at 44.1 kHz with a trailing LIST chunk that
// brings it to `file_size` bytes.
std::vector<std::uint8_t> wav(std::uint16_t channels, const std::vector<std::int16_t>& samples,
                              std::size_t file_size) {
  std::vector<std::uint8_t> b;
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  tag(b, "RIFF");
  put32(b, static_cast<std::uint32_t>(file_size - 8));
  tag(b, "WAVE");
  tag(b, "fmt ");
  put32(b, 16);
  put16(b, 1);
  put16(b, channels);
  put32(b, 44100);
  put32(b, 44100u * channels * 2);
  put16(b, static_cast<std::uint16_t>(channels * 2));
  put16(b, 16);
  tag(b, "data");
  put32(b, data);
  for (auto s : samples) put16(b, static_cast<std::uint16_t>(s));
  // What is left after the LIST chunk's own 8-byte header: for the click, 23374 - 23340 - 8 = 26.
  // file_size must leave at least 20 bytes after the samples, or these unsigned subtractions wrap.
  const std::size_t list = file_size - b.size() - 8;
  tag(b, "LIST");
  put32(b, static_cast<std::uint32_t>(list));
  tag(b, "INFO");
  tag(b, "ISFT");
  put32(b, static_cast<std::uint32_t>(list - 12));
  b.resize(file_size, 0);
  return b;
}

std::int16_t clip(double v) {
  return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

std::vector<std::uint8_t> make(std::uint8_t index) {
  constexpr double rate = 44100;
  std::vector<std::int16_t> s;
  if (index == 0) {  // a sharp stereo click near 1.4 kHz, gone after about 40 ms
    for (int i = 0; i < 5824; ++i) {
      const double t = i / rate, env = std::exp(-t / 0.008);
      const auto v = clip(32767 * env * std::sin(2 * M_PI * 1400 * t));
      s.push_back(v), s.push_back(v);
    }
    return wav(2, s, 23374);
  }
  if (index == 1) {  // a low buzz of short bursts near 240 Hz
    for (int i = 0; i < 6144; ++i) {
      // Each 35 ms period sounds for 22 ms and rests for 13, so 6144 frames (139 ms) hold four
      // bursts.
      const double t = i / rate, burst = std::fmod(t, 0.035) < 0.022 ? 1 : 0;
      s.push_back(
          clip(12000 * burst * (std::sin(2 * M_PI * 240 * t) > 0 ? 1 : -1) * std::exp(-t / 0.09)));
    }
    return wav(1, s, 12366);
  }
  for (int i = 0; i < 22080; ++i) {  // a soft tone near 660 Hz that swells for 160 ms and fades
    // The fade reaches zero at 500 ms but the loop runs to 500.7 ms; the max keeps the tail from
    // going negative and sounding again.
    const double t = i / rate, env = t < 0.16 ? t / 0.16 : std::max(0.0, 1 - (t - 0.16) / 0.34);
    s.push_back(clip(0.09 * 32767 * env * std::sin(2 * M_PI * 660 * t)));
  }
  return wav(1, s, 44310);
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}

struct Cache {
  std::mutex mu;
  double volume = -1;
  std::array<std::optional<Bytes>, 3> sounds;
};

}  // namespace

const std::vector<std::uint8_t>& builtin(std::uint8_t index) {
  static const std::array<std::vector<std::uint8_t>, 3> files{make(0), make(1), make(2)};
  return files[std::min<std::uint8_t>(index, 2)];
}

std::optional<std::pair<std::size_t, std::size_t>> pcm_data(std::span<const std::uint8_t> b) {
  if (b.size() < 20 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  bool usable = false;
  for (std::size_t at = 12;;) {
    // at never exceeds b.size() here, by the length check above and the check at the loop's end,
    // so the subtraction cannot wrap.
    if (b.size() - at < 8) return std::nullopt;
    const std::uint32_t size = le32(b, at + 4);
    const std::size_t data = at + 8;
    if (size > b.size() - data) return std::nullopt;
    // The format must come before the samples: a data chunk met while usable is still false ends
    // the search with none.
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16)
      usable = le16(b, data) == 1 && le16(b, data + 14) == 16;
    if (std::memcmp(b.data() + at, "data", 4) == 0)
      return usable ? std::optional(std::pair{data, std::size_t{size}}) : std::nullopt;
    // An odd chunk is padded to an even size; a file may end without that
    // pad byte, and then no chunk follows.
    at = data + size + (size & 1);
    if (at > b.size()) return std::nullopt;
  }
}

Bytes scale_wav(std::span<const std::uint8_t> wav, double volume) {
  auto out = std::make_shared<std::vector<std::uint8_t>>(wav.begin(), wav.end());
  auto pcm = pcm_data(wav);
  if (!pcm || volume >= 1) return out;
  auto& b = *out;
  // A last odd byte is left as it is. At volume 0.25 a sample of -20000 becomes -5000.
  for (std::size_t i = pcm->first; i + 1 < pcm->first + pcm->second; i += 2) {
    const auto s = static_cast<std::int16_t>(b[i] | (b[i + 1] << 8));
    const auto v = static_cast<std::uint16_t>(clip(s * volume));
    b[i] = v & 0xFF;
    b[i + 1] = v >> 8;
  }
  return out;
}

std::optional<Bytes> sound_bytes(std::uint8_t index, double volume) {
  const double v = std::round(volume * 100) / 100;
  // Written so that NaN also counts as silent; 0.004 rounds to 0 and gives none, 0.006 gives 0.01.
  if (!(v > 0)) return std::nullopt;
  static Cache cache;
  std::lock_guard lock(cache.mu);
  if (v != cache.volume) {
    cache.volume = v;
    cache.sounds = {};
  }
  index = std::min<std::uint8_t>(index, 2);
  if (!cache.sounds[index]) cache.sounds[index] = scale_wav(builtin(index), v);
  return cache.sounds[index];
}

}  // namespace toast::sound
