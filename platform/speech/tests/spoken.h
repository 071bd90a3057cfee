#pragma once
// Speech for tests: espeak-ng speaks a text into a WAV file.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace spoken {

// Writes `text` spoken by espeak-ng (22050 Hz mono) to `path`; with `rate`
// other than 0, sox converts it to that rate. Returns false when a tool failed.
inline bool speak(const std::string& text, const std::filesystem::path& path, int rate = 0) {
  const std::string raw = rate ? path.string() + ".raw.wav" : path.string();
  std::string cmd = "espeak-ng -w '" + raw + "' '" + text + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  if (rate) {
    cmd = "sox -R '" + raw + "' -r " + std::to_string(rate) + " -b 16 '" + path.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    std::filesystem::remove(raw);
  }
  return true;
}

}  // namespace spoken
