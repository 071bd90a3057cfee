/*
 * Turns WAV bytes into interleaved floats and back. Reading walks the RIFF chunks, remembers the
 * format chunk and returns at the first data chunk; writing builds a 44-byte header and 16-bit
 * samples in memory and stores them in one go.
 */
#include "platform/audio/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/file.h"

namespace platform::audio {
namespace {

// The top byte is widened first because shifting a value of 128 or more by 24 would overflow int.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Samples after the last whole frame are left out, and a channel count of 0 is treated as 1.
std::vector<float> Wav::mono() const {
  const std::size_t ch = std::max<std::size_t>(channels, 1);
  std::vector<float> out(samples.size() / ch);
  for (std::size_t i = 0; i < out.size(); ++i) {
    float sum = 0;
    for (std::size_t c = 0; c < ch; ++c) sum += samples[i * ch + c];
    out[i] = sum / static_cast<float>(ch);
  }
  return out;
}

base::Result<Wav> parse_wav(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return base::fail("not a WAV file");
  Wav wav;
  std::uint16_t format = 0, bits = 0;
  bool have_format = false;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t len = le32(b.data() + at + 4);
    const std::uint8_t* body = b.data() + at + 8;
    // espeak-ng writes a data length of 0x7ffff000 when it streams; take what is there.
    const std::size_t have = std::min<std::size_t>(len, b.size() - at - 8);
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
      if (have < 16) return base::fail("the WAV format chunk is too short");
      format = le16(body);
      wav.channels = le16(body + 2);
      wav.rate = le32(body + 4);
      bits = le16(body + 14);
      have_format = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      // The format decides how the samples are decoded, so it has to be known by now.
      if (!have_format) return base::fail("the WAV data comes before its format");
      if (format == 1 && bits == 16) {
        // An odd last byte is left out. Dividing by 32768 maps -32768 to -1 and 32767 to just
        // under 1.
        for (std::size_t i = 0; i + 1 < have; i += 2)
          wav.samples.push_back(static_cast<std::int16_t>(le16(body + i)) / 32768.0f);
      } else if (format == 3 && bits == 32) {
        for (std::size_t i = 0; i + 3 < have; i += 4) {
          float f;
          std::memcpy(&f, body + i, 4);
          wav.samples.push_back(f);
        }
      } else {
        return base::fail("WAV format {} with {} bits is not supported", format, bits);
      }
      if (wav.channels == 0 || wav.rate == 0) return base::fail("the WAV format has no channels or rate");
      return wav;
    }
    // Chunks are padded to an even length: a length of 5 moves on by 8 + 5 + 1 = 14 bytes. The
    // stated length is used, so a chunk cut short by the end of the input ends the loop.
    at += 8 + static_cast<std::size_t>(len) + (len & 1);
  }
  return base::fail("the WAV file has no data");
}

base::Result<Wav> read_wav(const std::filesystem::path& path) {
  auto bytes = base::read_file(path, std::size_t{1} << 30);
  if (!bytes) return std::unexpected(bytes.error());
  return parse_wav({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
}

base::Status write_wav(const std::filesystem::path& path, const Wav& wav) {
  std::string out;
  auto put32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i)); };
  auto put16 = [&](std::uint16_t v) { out += static_cast<char>(v); out += static_cast<char>(v >> 8); };
  const std::uint32_t data = static_cast<std::uint32_t>(wav.samples.size() * 2);
  out += "RIFF";
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
  // data header make 36. Six samples give 12 data bytes and a size of 48.
  put32(36 + data);
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(wav.channels);
  put32(wav.rate);
  put32(wav.rate * wav.channels * 2);
  put16(static_cast<std::uint16_t>(wav.channels * 2));
  put16(16);
  out += "data";
  put32(data);
  for (float x : wav.samples)
    put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f))));
  return base::write_whole(path, out);
}

}  // namespace platform::audio
