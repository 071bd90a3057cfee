#pragma once
// Everything the card engine needs from the desktop. Called on the main thread only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "config/config.h"
#include "layout/layout.h"

namespace toast::engine {

struct Look;

class Surface {
 public:
  virtual ~Surface() = default;
  // The usable area of one screen and the factor for point sizes.
  virtual std::pair<layout::Rect, double> work_area(bool follow_pointer, const layout::Rect& near) = 0;
  // Lines the body takes wrapped to `width`: 0 for an empty text, else 1 or 2.
  virtual std::uint64_t body_lines(const std::string& text, std::int32_t width) = 0;
  virtual std::optional<std::int32_t> label_width(const std::string& text) = 0;
  virtual bool create(std::uint64_t serial, const config::Config& config, std::int32_t width,
                      std::int32_t height) = 0;
  virtual void draw(const Look& look) = 0;
  virtual void place(std::uint64_t serial, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height) = 0;
  virtual void restack(std::span<const std::uint64_t> serials) = 0;
  virtual void alpha(std::uint64_t serial, std::uint8_t alpha) = 0;
  virtual void show(std::uint64_t serial) = 0;
  virtual void destroy(std::uint64_t serial) = 0;
  virtual void timer(bool on) = 0;
  virtual void frames(bool on) = 0;
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> cursor() = 0;
  virtual bool reduce_motion() = 0;
  virtual void hovered(bool) {}
  virtual void confetti(const layout::Rect& origin) = 0;
  virtual bool os_dark() = 0;
};

}  // namespace toast::engine
