/*
 * Builds the JSON palette request for a keeper host, splitting each packed 0xRRGGBB colour into
 * its three channels.
 */
#include "kept/theme.h"

namespace kept {

namespace {

nlohmann::json rgb(std::uint32_t c) {
  return nlohmann::json::array({c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF});
}

// An unweighted channel sum, from 0 to 765, tells which of two colours is darker; a background and
// foreground with equal sums count as not dark.
int lightness(std::uint32_t c) {
  return static_cast<int>((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF));
}

}  // namespace

nlohmann::json palette_request(const vsl_term::palette::Palette& palette) {
  const auto& theme = *palette.theme;
  nlohmann::json ansi = nlohmann::json::array();
  for (std::uint32_t c : palette.ansi) ansi.push_back(rgb(c));
  return {{"t", "palette"},
          {"dark", lightness(theme.background()) < lightness(theme.foreground())},
          {"ansi16", std::move(ansi)},
          {"bg", rgb(theme.background())},
          {"fg", rgb(theme.foreground())},
          {"panel", rgb(theme.panel())},
          {"accent", rgb(theme.foreground())}};
}

}  // namespace kept
