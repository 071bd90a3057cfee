#pragma once
// Points, sizes and rectangles in points. Frames of windows and screens are in
// the platform's screen coordinates: origin at the bottom-left of the main
// display, y growing upwards.
namespace appkit {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;
  double max_y() const { return origin.y + size.height; }
};

}  // namespace appkit
