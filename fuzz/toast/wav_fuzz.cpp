// The WAV reader: any bytes must give either no samples or a range of 16-bit
// samples inside the file, and scaling must keep the file's size, change
// nothing outside that range and scale each whole sample inside it, rounded
// and clipped. The seeds are small WAVs of each kind the reader takes or
// refuses, so runs start inside the scaling loop.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sound/sound.h"

namespace {

std::int16_t sample(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  const auto pcm = toast::sound::pcm_data(bytes);
  if (pcm && (pcm->first > size || pcm->second > size - pcm->first)) std::abort();
  for (double volume : {0.5, 0.0, 1.0}) {
    const auto scaled = toast::sound::scale_wav(bytes, volume);
    if (!scaled || scaled->size() != size) std::abort();
    std::span<const std::uint8_t> out(*scaled);
    const std::size_t from = pcm ? pcm->first : size, to = pcm ? pcm->first + pcm->second : size;
    // A last odd byte of the data is no whole sample: it stays as it was.
    const std::size_t whole = from + (to - from) / 2 * 2;
    for (std::size_t i = 0; i < size; ++i) {
      if (i >= from && i < whole) continue;
      if (out[i] != bytes[i]) std::abort();
    }
    for (std::size_t i = from; i < whole; i += 2) {
      const double want =
          volume >= 1 ? sample(bytes, i)
                      : std::clamp(std::round(sample(bytes, i) * volume), -32768.0, 32767.0);
      if (sample(out, i) != static_cast<std::int16_t>(want)) std::abort();
    }
  }
  return 0;
}
