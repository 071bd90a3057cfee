#pragma once
// The Dock tile's badge text and the progress bar drawn over the icon.
#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/appkit/application.h"
#include "platform/appkit/geometry.h"

namespace tessin::platform_impl::platform {

enum class ProgressState : std::uint8_t {
  None = 0,
  Normal = 1,
  Indeterminate = 2,
  Paused = 3,
  Error = 4
};

struct DockProgress {
  std::optional<std::uint64_t> progress;  // percent; above 100 counts as 100
  std::optional<ProgressState> state;
  std::optional<std::string> desktop_filename;  // not used here
};

namespace badge {
void set_badge_label(std::optional<std::string> label);
}

namespace progress_bar {
void set_progress_indicator(const DockProgress& request);
// Draws the indicator into `dirty` (the indicator's own coordinates).
void draw_progress_bar(cairo_t* cr, const appkit::ProgressIndicator& indicator, appkit::Rect dirty);
}  // namespace progress_bar

}  // namespace tessin::platform_impl::platform
