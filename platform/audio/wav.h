#pragma once
// WAV files: 16-bit PCM or 32-bit float, any rate and channel count.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"

namespace platform::audio {

struct Wav {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved, nominally within -1..1

  // One channel: the mean of each frame's channels.
  std::vector<float> mono() const;
};

base::Result<Wav> read_wav(const std::filesystem::path& path);
base::Result<Wav> parse_wav(std::span<const std::uint8_t> bytes);
// Writes 16-bit PCM.
base::Status write_wav(const std::filesystem::path& path, const Wav& wav);

}  // namespace platform::audio
