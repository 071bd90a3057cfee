/*
 * Converts a rectangle to whole logical points, where position and size may independently be
 * logical or physical.
 */
#include "vorl/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorl {
namespace {

template <class T>
T round_clamped(double v) {
  // NaN must go first: std::clamp would pass it through, and casting it to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  double lo = static_cast<double>(std::numeric_limits<T>::min());
  double hi = static_cast<double>(std::numeric_limits<T>::max());
  // Clamping before the cast keeps it defined; a width of -4 becomes 0.
  return static_cast<T>(std::clamp(r, lo, hi));
}

}  // namespace

Frame frame_from_rect(const Rect& rect, double scale) {
  // The negated test also catches NaN.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  double x, y, w, h;
  if (auto* l = std::get_if<LogicalPosition>(&rect.position)) {
    x = l->x;
    y = l->y;
  } else {
    auto p = std::get<PhysicalPosition>(rect.position);
    // At scale 1.5, a physical x of 300 becomes 200.
    x = p.x / scale;
    y = p.y / scale;
  }
  if (auto* l = std::get_if<LogicalSize>(&rect.size)) {
    w = l->width;
    h = l->height;
  } else {
    auto p = std::get<PhysicalSize>(rect.size);
    w = p.width / scale;
    h = p.height / scale;
  }
  return {round_clamped<std::int32_t>(x), round_clamped<std::int32_t>(y),
          round_clamped<std::uint32_t>(w), round_clamped<std::uint32_t>(h)};
}

}  // namespace vorl
