#pragma once
// The three built-in card sounds as complete WAV files, scaled to a volume.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace toast::sound {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The built-in WAV file of sound `index` (0 click, 1 buzz, 2 tone).
const std::vector<std::uint8_t>& builtin(std::uint8_t index);
// A WAV file ready to play at `volume`, cached per rounded volume; none when silent.
std::optional<Bytes> sound_bytes(std::uint8_t index, double volume);
// Offset and length of the 16-bit PCM samples of a WAV file.
std::optional<std::pair<std::size_t, std::size_t>> pcm_data(std::span<const std::uint8_t> wav);
// A copy of the file with every sample times `volume` (unchanged at 1 or more).
Bytes scale_wav(std::span<const std::uint8_t> wav, double volume);

}  // namespace toast::sound
