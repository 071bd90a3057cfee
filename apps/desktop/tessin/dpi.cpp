/*
 * Converts sizes and positions between pixels and points. A value already in the wanted unit comes
 * back unchanged and its scale is not looked at; otherwise the scale is checked before it divides
 * or multiplies.
 */
#include "tessin/dpi.h"

#include "tessin/fatal.h"

namespace tessin::dpi {

bool validate_scale_factor(double s) {
  // isnormal rejects zero, subnormals, infinity and NaN; the comparison is left to refuse negative
  // factors.
  return std::isnormal(s) && s > 0;
}

void require_valid_scale_factor(double s) {
  if (!validate_scale_factor(s)) fatal("assertion failed: validate_scale_factor(scale_factor)");
}

LogicalSize to_logical(const Size& s, double scale) {
  if (auto* l = std::get_if<LogicalSize>(&s)) return *l;
  require_valid_scale_factor(scale);
  auto p = std::get<PhysicalSize>(s);
  // Not rounded: 301 pixels at scale 2 give 150.5 points.
  return {p.width / scale, p.height / scale};
}

LogicalPosition to_logical(const Position& p, double scale) {
  if (auto* l = std::get_if<LogicalPosition>(&p)) return *l;
  require_valid_scale_factor(scale);
  auto ph = std::get<PhysicalPosition>(p);
  return {ph.x / scale, ph.y / scale};
}

PhysicalSize to_physical(const Size& s, double scale) {
  if (auto* p = std::get_if<PhysicalSize>(&s)) return *p;
  require_valid_scale_factor(scale);
  return std::get<LogicalSize>(s).to_physical(scale);
}

PhysicalPosition to_physical(const Position& p, double scale) {
  if (auto* ph = std::get_if<PhysicalPosition>(&p)) return *ph;
  require_valid_scale_factor(scale);
  return std::get<LogicalPosition>(p).to_physical(scale);
}

}  // namespace tessin::dpi
