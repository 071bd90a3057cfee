#pragma once
// Physical (pixel) and logical (point) sizes and positions, and the rounding
// rules between them: physical = logical × scale, to the nearest integer with
// halves away from zero, saturated to the target type (NaN gives 0).
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>

namespace tessin::dpi {

// A scale factor is a positive normal number; anything else is a fatal error.
bool validate_scale_factor(double scale_factor);
void require_valid_scale_factor(double scale_factor);

template <class T>
T round_saturate(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct LogicalSize {
  double width = 0, height = 0;
  bool operator==(const LogicalSize&) const = default;
  PhysicalSize to_physical(double scale) const {
    return {round_saturate<std::uint32_t>(width * scale),
            round_saturate<std::uint32_t>(height * scale)};
  }
};
struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
// A physical position with fractional pixels (pointer positions).
struct PhysicalPositionF {
  double x = 0, y = 0;
  bool operator==(const PhysicalPositionF&) const = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
  bool operator==(const LogicalPosition&) const = default;
  PhysicalPosition to_physical(double scale) const {
    return {round_saturate<std::int32_t>(x * scale), round_saturate<std::int32_t>(y * scale)};
  }
};

using Size = std::variant<PhysicalSize, LogicalSize>;
using Position = std::variant<PhysicalPosition, LogicalPosition>;

LogicalSize to_logical(const Size& s, double scale);
LogicalPosition to_logical(const Position& p, double scale);
PhysicalSize to_physical(const Size& s, double scale);
PhysicalPosition to_physical(const Position& p, double scale);

// One length of a size constraint.
using PixelUnit = std::variant<std::int32_t, double>;  // physical or logical

}  // namespace tessin::dpi
