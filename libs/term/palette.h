#pragma once
// The built-in colour themes and the process-wide palette the engines draw with.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vsl_term::palette {

// Colours are 0x00RRGGBB.
using Ansi = std::array<std::uint32_t, 16>;
using Ui = std::array<std::uint32_t, 15>;

struct Theme {
  std::string_view key;          // lower case with underscores
  std::string_view title;        // for display
  std::optional<Ansi> own_ansi;  // none: the built-in set
  bool bright_builtin = false;   // which variant of the built-in set
  Ui ui{};

  std::uint32_t background() const { return ui[0]; }
  std::uint32_t panel() const { return ui[2]; }
  std::uint32_t foreground() const { return ui[6]; }
  // The sixteen ANSI colours: the theme's own, or the built-in set.
  Ansi ansi() const;
};

// What an engine draws with.
struct Palette {
  const Theme* theme = nullptr;
  Ansi ansi{};
  std::uint8_t mode = 2;
  // The engines treat a change of theme or mode as a new palette.
  bool same_as(const Palette& other) const { return theme == other.theme && mode == other.mode; }
};

// Every built-in theme, in table order.
std::span<const Theme> themes();

// The theme whose key equals `name` once trimmed and lower-cased; "tidewell"
// for an empty or unknown name. Titles do not match.
const Theme& theme(std::string_view name);

// The palette the owner set, or the default built from "tidewell" (mode 2).
Palette active();

// Sets or clears the process-wide palette. The desktop app leaves it unset.
void set_active(std::optional<Palette> palette);

}  // namespace vsl_term::palette
