#pragma once
// Web-view frames in the parent's logical points. GTK places children from the
// top-left corner, so no vertical flip is needed here.
#include <cstdint>
#include <variant>

namespace vorl {

struct LogicalPosition { double x = 0, y = 0; };
struct PhysicalPosition { std::int32_t x = 0, y = 0; };
struct LogicalSize { double width = 0, height = 0; };
struct PhysicalSize { std::uint32_t width = 0, height = 0; };
using Position = std::variant<LogicalPosition, PhysicalPosition>;
using Size = std::variant<LogicalSize, PhysicalSize>;

struct Rect {
  Position position = LogicalPosition{};
  Size size = LogicalSize{200, 200};
};

// A frame in whole logical points.
struct Frame {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

// Physical values are divided by `scale` (positive and finite); each number is
// rounded half away from zero and clamped to its range, NaN giving 0.
Frame frame_from_rect(const Rect& rect, double scale);

}  // namespace vorl
