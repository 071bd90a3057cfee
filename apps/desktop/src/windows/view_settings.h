#pragma once
// Engine settings of a page view as the self-test reads them back. WebKitGTK
// has neither a rubber-banding edge setting nor a rule that media capture
// needs the window's focus, so the view cannot be asked either: both answer
// none, as for a view that gave no answer.
#include <cstdint>
#include <optional>

#include "framework/window.h"

namespace windows {

std::optional<std::uint64_t> rubber_band_edges(const framework::Webview& view);
std::optional<bool> microphone_needs_focus(const framework::Webview& view);

}  // namespace windows
