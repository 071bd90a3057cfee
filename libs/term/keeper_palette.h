#pragma once
// The keeper host's active colour palette: one process-wide value, set from
// the session configuration or a "palette" request, read by the library
// engine back end (at every frame) and by command blocks (their accent).
#include <array>
#include <cstdint>

namespace vsl_term::palette::keeper {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  std::uint32_t packed() const {  // 0x00RRGGBB
    return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
  }
  bool operator==(const Rgb&) const = default;
};

struct Palette {
  bool dark = true;
  Rgb bg, fg, panel, accent;
  std::array<Rgb, 16> ansi16{};
  bool operator==(const Palette&) const = default;
};

// The palette in force until the first change.
Palette initial();

struct Active {
  std::uint64_t generation = 0;  // raised by one at every change
  Palette palette;
};

// A copy of the active palette and its generation.
Active active();

// Makes `palette` the active one; false (and no new generation) when it
// already is.
bool set_active(const Palette& palette);

}  // namespace vsl_term::palette::keeper
