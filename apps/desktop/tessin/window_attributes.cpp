/*
 * Clamps a desired window size into optional limits, after bringing physical and logical values
 * alike to physical pixels.
 */
#include "tessin/window_attributes.h"

#include <algorithm>
#include <cfloat>

namespace tessin::window {
namespace {

double physical_length(const std::optional<dpi::PixelUnit>& v, double scale, double missing) {
  // A missing limit becomes a huge negative or positive number, which saturates at the end of the
  // unsigned range and so restricts nothing.
  if (!v) return missing * scale;
  if (auto* p = std::get_if<std::int32_t>(&*v)) return *p;
  return std::round(std::get<double>(*v) * scale);
}

}  // namespace

dpi::PhysicalSize WindowSizeConstraints::clamp(const dpi::Size& desired, double scale) const {
  auto sat = [](double v) { return static_cast<double>(dpi::round_saturate<std::uint32_t>(v)); };
  double min_w = sat(physical_length(min_width, scale, -DBL_MAX));
  double min_h = sat(physical_length(min_height, scale, -DBL_MAX));
  double max_w = sat(physical_length(max_width, scale, DBL_MAX));
  double max_h = sat(physical_length(max_height, scale, DBL_MAX));
  double w, h;
  if (auto* p = std::get_if<dpi::PhysicalSize>(&desired)) {
    w = p->width;
    h = p->height;
  } else {
    auto& l = std::get<dpi::LogicalSize>(desired);
    w = l.width * scale;
    h = l.height * scale;
  }
  // The maximum is applied last, so it wins over a larger minimum: minimum 800, maximum 600 and
  // desired 700 give 600.
  w = std::min(std::max(w, min_w), max_w);
  h = std::min(std::max(h, min_h), max_h);
  return {dpi::round_saturate<std::uint32_t>(w), dpi::round_saturate<std::uint32_t>(h)};
}

}  // namespace tessin::window
