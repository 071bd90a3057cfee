// The WAV reader: any bytes must give either no samples or a range of 16-bit
// samples inside the file, and scaling must keep the file's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "sound/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  if (auto pcm = toast::sound::pcm_data(bytes)) {
    if (pcm->first > size || pcm->second > size - pcm->first) std::abort();
  }
  if (toast::sound::scale_wav(bytes, 0.5)->size() != size) std::abort();
  return 0;
}
