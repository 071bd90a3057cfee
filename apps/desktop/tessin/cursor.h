#pragma once
// Cursor icons and their native cursors, and the check of window icons.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tessin/dpi.h"

namespace tessin::cursor {

// A cursor of the platform: none (the window imposes no cursor), a native
// cursor, an undocumented one (falls back to the arrow when missing), or one
// from the system's cursor folder.
struct Cursor {
  enum class Kind : std::uint8_t { None = 0, Native = 1, Undocumented = 2, WebKit = 3 };
  Kind kind = Kind::None;
  const char* name = nullptr;
  bool operator==(const Cursor& o) const;
  // The native cursor to show: a cursor name this platform's themes know, or
  // none for the kind none.
  std::optional<std::string> load() const;
};

// The 35 cursor icons, 0 (default) to 34.
enum class CursorIcon : std::uint8_t {
  Default,
  Crosshair,
  Hand,
  Arrow,
  Move,
  Text,
  Wait,
  Help,
  Progress,
  NotAllowed,
  ContextMenu,
  Cell,
  VerticalText,
  Alias,
  Copy,
  NoDrop,
  Grab,
  Grabbing,
  AllScroll,
  ZoomIn,
  ZoomOut,
  EResize,
  NResize,
  NeResize,
  NwResize,
  SResize,
  SeResize,
  SwResize,
  WResize,
  EwResize,
  NsResize,
  NeswResize,
  NwseResize,
  ColResize,
  RowResize,
};
Cursor cursor_for(CursorIcon icon);

// The name of the invisible cursor shown while the cursor is hidden.
std::string new_invisible();

// The pointer position in physical pixels from the top-left of the main display.
dpi::PhysicalPositionF cursor_position();

struct BadIcon {
  struct ByteCountNotDivisibleBy4 {
    std::size_t byte_count;
  };
  struct DimensionsVsPixelCount {
    std::uint32_t width, height;
    std::uint64_t width_x_height, pixel_count;
  };
  struct DimensionsZero {
    std::uint32_t width, height;
  };
  struct DimensionsMultiplyOverflow {
    std::uint32_t width, height;
  };
  struct OsError {
    std::string error;
  };
  std::variant<ByteCountNotDivisibleBy4, DimensionsVsPixelCount, DimensionsZero,
               DimensionsMultiplyOverflow, OsError>
      value;
  std::string display() const;
  std::string debug() const;
};

struct RgbaIcon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width, height;
};
std::variant<RgbaIcon, BadIcon> icon_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height);

}  // namespace tessin::cursor
