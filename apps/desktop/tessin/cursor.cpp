/*
 * Turns a cursor icon into a name the GTK themes know, and checks raw pixel buffers before they
 * become window icons. An icon passes through two constant tables: kTable gives a kind and a name
 * for its enum value, then load translates that name through theme_names, or passes it on as it is
 * for the WebKit kind. The icon check returns either the icon, which owns the pixels, or a BadIcon
 * whose two text forms are built by visiting the stored error.
 */
#include "tessin/cursor.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstring>
#include <map>

#include "platform/appkit/screen.h"

namespace tessin::cursor {
namespace {

using K = Cursor::Kind;
// Indexed by the numeric value of CursorIcon, so the rows must keep the order of the enum. Some
// icons share a cursor: Wait and Progress both get busyButClickableCursor, Move and AllScroll both
// get move. The name is null just in the None row.
constexpr Cursor kTable[35] = {
    {K::None, nullptr},
    {K::Native, "crosshairCursor"},
    {K::Native, "pointingHandCursor"},
    {K::Native, "arrowCursor"},
    {K::WebKit, "move"},
    {K::Native, "IBeamCursor"},
    {K::Undocumented, "busyButClickableCursor"},
    {K::Undocumented, "_helpCursor"},
    {K::Undocumented, "busyButClickableCursor"},
    {K::Native, "operationNotAllowedCursor"},
    {K::Native, "contextualMenuCursor"},
    {K::WebKit, "cell"},
    {K::Native, "IBeamCursorForVerticalLayout"},
    {K::Native, "dragLinkCursor"},
    {K::Native, "dragCopyCursor"},
    {K::Native, "operationNotAllowedCursor"},
    {K::Native, "openHandCursor"},
    {K::Native, "closedHandCursor"},
    {K::WebKit, "move"},
    {K::Undocumented, "_zoomInCursor"},
    {K::Undocumented, "_zoomOutCursor"},
    {K::Native, "resizeRightCursor"},
    {K::Native, "resizeUpCursor"},
    {K::Undocumented, "_windowResizeNorthEastCursor"},
    {K::Undocumented, "_windowResizeNorthWestCursor"},
    {K::Native, "resizeDownCursor"},
    {K::Undocumented, "_windowResizeSouthEastCursor"},
    {K::Undocumented, "_windowResizeSouthWestCursor"},
    {K::Native, "resizeLeftCursor"},
    {K::Native, "resizeLeftRightCursor"},
    {K::Native, "resizeUpDownCursor"},
    {K::Undocumented, "_windowResizeNorthEastSouthWestCursor"},
    {K::Undocumented, "_windowResizeNorthWestSouthEastCursor"},
    {K::Native, "resizeLeftRightCursor"},
    {K::Native, "resizeUpDownCursor"},
};

// The cursor names of this platform's themes for each native cursor.
const std::map<std::string, std::string>& theme_names() {
  // Built on the first call and then kept, so the iterators that load compares come from one map.
  static const std::map<std::string, std::string> names = {
      {"crosshairCursor", "crosshair"},
      {"pointingHandCursor", "pointer"},
      {"arrowCursor", "default"},
      {"IBeamCursor", "text"},
      {"busyButClickableCursor", "progress"},
      {"_helpCursor", "help"},
      {"operationNotAllowedCursor", "not-allowed"},
      {"contextualMenuCursor", "context-menu"},
      {"IBeamCursorForVerticalLayout", "vertical-text"},
      {"dragLinkCursor", "alias"},
      {"dragCopyCursor", "copy"},
      {"openHandCursor", "grab"},
      {"closedHandCursor", "grabbing"},
      {"_zoomInCursor", "zoom-in"},
      {"_zoomOutCursor", "zoom-out"},
      {"resizeRightCursor", "e-resize"},
      {"resizeUpCursor", "n-resize"},
      {"resizeDownCursor", "s-resize"},
      {"resizeLeftCursor", "w-resize"},
      {"resizeLeftRightCursor", "ew-resize"},
      {"resizeUpDownCursor", "ns-resize"},
      {"_windowResizeNorthEastCursor", "ne-resize"},
      {"_windowResizeNorthWestCursor", "nw-resize"},
      {"_windowResizeSouthEastCursor", "se-resize"},
      {"_windowResizeSouthWestCursor", "sw-resize"},
      {"_windowResizeNorthEastSouthWestCursor", "nesw-resize"},
      {"_windowResizeNorthWestSouthEastCursor", "nwse-resize"},
  };
  return names;
}

}  // namespace

bool Cursor::operator==(const Cursor& o) const {
  // Equal pointers, two nulls included, settle the names at once; strcmp runs just when both are
  // non-null, so the same text at different addresses still matches.
  return kind == o.kind && (name == o.name || (name && o.name && std::strcmp(name, o.name) == 0));
}

std::optional<std::string> Cursor::load() const {
  switch (kind) {
    case K::None:
      return std::nullopt;
    case K::WebKit:
      return std::string(name);  // "move", "cell": theme names too
    case K::Native:
    case K::Undocumented: {
      // The lookup builds a string from name, so these kinds need a non-null one. For NeResize it
      // goes from _windowResizeNorthEastCursor to ne-resize.
      auto it = theme_names().find(name);
      if (it != theme_names().end()) return it->second;
      return std::string("default");  // an undocumented cursor that is missing: the arrow
    }
  }
  return std::nullopt;
}

Cursor cursor_for(CursorIcon icon) {
  // Precondition: icon is a declared enumerator, 0 to 34, since it indexes the table directly.
  // NResize is 22 and yields resizeUpCursor.
  return kTable[static_cast<std::size_t>(icon)];
}

std::string new_invisible() {
  return "none";
}

dpi::PhysicalPositionF cursor_position() {
  GdkDisplay* d = gdk_display_get_default();
  int x = 0, y = 0;
  // Without a default display x and y keep their zeros, so the result is the origin.
  if (d)
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(d)), nullptr, &x, &y);
  auto s = appkit::main_screen();
  double scale = s ? s->backing_scale_factor : 1.0;
  // GDK reports application pixels, which the scale turns into physical ones: (100, 50) at scale 2
  // gives (200, 100). With no main screen the factor is 1.
  return {x * scale, y * scale};
}

std::string BadIcon::display() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The branch is chosen at compile time because the error structs have different fields.
        // The last else stands for OsError; a new alternative without an error field would fail to
        // compile there.
        if constexpr (std::is_same_v<V, ByteCountNotDivisibleBy4>)
          return fmt::format(
              "The length of the `rgba` argument ({}) isn't divisible by 4, making it impossible "
              "to interpret "
              "as 32bpp RGBA pixels.",
              v.byte_count);
        else if constexpr (std::is_same_v<V, DimensionsVsPixelCount>)
          return fmt::format(
              "The specified dimensions ({}x{}) don't match the number of pixels supplied by the "
              "`rgba` argument "
              "({}). For those dimensions, the expected pixel count is {}.",
              v.width, v.height, v.pixel_count, v.width_x_height);
        else if constexpr (std::is_same_v<V, DimensionsZero>)
          return fmt::format("The specified dimensions ({}x{}) must be greater than zero.", v.width,
                             v.height);
        else if constexpr (std::is_same_v<V, DimensionsMultiplyOverflow>)
          return fmt::format("The specified dimensions multiplication has overflowed ({}x{}).",
                             v.width, v.height);
        else
          return fmt::format("OS error when instantiating the icon: {}", v.error);
      },
      value);
}

std::string BadIcon::debug() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // Doubled braces print as single ones, so 1023 bytes give ByteCountNotDivisibleBy4 {
        // byte_count: 1023 }.
        if constexpr (std::is_same_v<V, ByteCountNotDivisibleBy4>)
          return fmt::format("ByteCountNotDivisibleBy4 {{ byte_count: {} }}", v.byte_count);
        else if constexpr (std::is_same_v<V, DimensionsVsPixelCount>)
          return fmt::format(
              "DimensionsVsPixelCount {{ width: {}, height: {}, width_x_height: {}, pixel_count: "
              "{} }}",
              v.width, v.height, v.width_x_height, v.pixel_count);
        else if constexpr (std::is_same_v<V, DimensionsZero>)
          return fmt::format("DimensionsZero {{ width: {}, height: {} }}", v.width, v.height);
        else if constexpr (std::is_same_v<V, DimensionsMultiplyOverflow>)
          return fmt::format("DimensionsMultiplyOverflow {{ width: {}, height: {} }}", v.width,
                             v.height);
        else
          return fmt::format("OsError({:?})", v.error);
      },
      value);
}

std::variant<RgbaIcon, BadIcon> icon_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height) {
  // Zero sizes are refused first: an empty buffer with width 0 would otherwise pass both later
  // tests, as 0 equals 0 pixels.
  if (width == 0 || height == 0) return BadIcon{BadIcon::DimensionsZero{width, height}};
  if (rgba.size() % 4 != 0) return BadIcon{BadIcon::ByteCountNotDivisibleBy4{rgba.size()}};
  // Widened before multiplying, so two 32-bit factors cannot overflow. A 16x16 icon needs 256
  // pixels, or 1024 bytes; 1020 bytes pass the test for 4 but make 255 pixels and are refused.
  std::uint64_t wxh = std::uint64_t(width) * height;
  std::uint64_t pixels = rgba.size() / 4;
  if (wxh != pixels) return BadIcon{BadIcon::DimensionsVsPixelCount{width, height, wxh, pixels}};
  return RgbaIcon{std::move(rgba), width, height};
}

}  // namespace tessin::cursor
