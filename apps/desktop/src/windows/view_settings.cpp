/*
 * Answers both settings queries with none, without looking at the view passed in.
 */
#include "windows/view_settings.h"

namespace windows {

std::optional<std::uint64_t> rubber_band_edges(const framework::Webview&) {
  return std::nullopt;
}

std::optional<bool> microphone_needs_focus(const framework::Webview&) {
  return std::nullopt;
}

}  // namespace windows
