/*
 * Sets the Dock tile's badge, keeps its progress indicator and paints that indicator with cairo. A
 * request changes just the fields it carries, in an indicator that is created on first use and
 * then stays on the tile. Painting is separate: it reads the stored value and state and does not
 * look at the hidden flag.
 */
#include "tessin/platform_impl/progress_bar.h"

#include <algorithm>
#include <cmath>

namespace tessin::platform_impl::platform {

namespace badge {
void set_badge_label(std::optional<std::string> label) {
  appkit::Application::shared().dock_tile().badge_label = std::move(label);
}
}  // namespace badge

namespace progress_bar {

void set_progress_indicator(const DockProgress& request) {
  auto& tile = appkit::Application::shared().dock_tile();
  if (!tile.progress) {
    if (!tile.has_content_view) {
      tile.has_content_view = true;
      tile.content_view_is_icon = true;  // the application's icon, shown by an image view
    }
    tile.progress = appkit::ProgressIndicator{};
  }
  auto& bar = *tile.progress;
  // The value is applied before the state, and the state has the last word on visibility: a
  // request with 40 and None stores 40 but leaves the bar hidden.
  if (request.progress) {
    bar.value = static_cast<double>(std::min<std::uint64_t>(*request.progress, 100));
    bar.hidden = false;
  }
  if (request.state) {
    bar.state = static_cast<std::uint8_t>(*request.state);
    bar.hidden = *request.state == ProgressState::None;
  }
  tile.displays++;
}

namespace {
void rounded(cairo_t* cr, appkit::Rect r, double radius) {
  double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  // No corner may exceed half the shorter side, or the arcs would overlap: for 2 by 6, a radius of
  // 4 becomes 1.
  radius = std::min({radius, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_fill(cr);
}
appkit::Rect inset(appkit::Rect r, double d) {
  return {{r.origin.x + d, r.origin.y + d}, {r.size.width - 2 * d, r.size.height - 2 * d}};
}
}  // namespace

void draw_progress_bar(cairo_t* cr, const appkit::ProgressIndicator& indicator,
                       appkit::Rect dirty) {
  appkit::Rect bar{{0, 4}, {dirty.size.width, 8}};
  appkit::Rect border = inset(bar, 0.5);
  appkit::Rect fill = inset(bar, 1);
  double fraction = std::clamp(indicator.value / 100.0, 0.0, 1.0);
  // With a dirty width of 128 the inset leaves 126, so a value of 50 gives a fill 63 wide.
  fill.size.width *= fraction;
  cairo_set_source_rgba(cr, 1, 1, 1, 0.05);
  rounded(cr, bar, 4);
  rounded(cr, border, border.size.height / 2);
  switch (static_cast<ProgressState>(indicator.state)) {
    case ProgressState::Error:
      cairo_set_source_rgb(cr, 1.0, 0.231, 0.188);
      break;  // system red
    case ProgressState::Paused:
      cairo_set_source_rgb(cr, 1.0, 0.8, 0.0);
      break;  // system yellow
    // Normal, Indeterminate and None share this colour.
    default:
      cairo_set_source_rgb(cr, 0.0, 0.478, 1.0);
      break;  // system blue
  }
  if (fill.size.width > 0) rounded(cr, fill, fill.size.height / 2);
}

}  // namespace progress_bar
}  // namespace tessin::platform_impl::platform
