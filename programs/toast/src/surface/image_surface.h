#pragma once
// A surface that draws the cards into an image instead of windows: the same
// painting, composed at the windows' places, written as PNG.
#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "confetti/confetti.h"
#include "engine/look.h"
#include "engine/surface.h"
#include "surface/driver.h"

namespace toast::surface {

class ImageSurface : public engine::Surface {
 public:
  explicit ImageSurface(layout::Rect screen = {0, 0, 1280, 800}) : screen_(screen) {}
  // With a driver the tick and frame timers run on GLib's main context.
  void set_driver(Driver* d) { driver_ = d; }

  std::pair<layout::Rect, double> work_area(bool, const layout::Rect&) override { return {screen_, 1.0}; }
  std::uint64_t body_lines(const std::string& text, std::int32_t width) override;
  std::optional<std::int32_t> label_width(const std::string& text) override;
  bool create(std::uint64_t serial, const config::Config&, std::int32_t w, std::int32_t h) override;
  void draw(const engine::Look& look) override;
  void place(std::uint64_t serial, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override;
  void restack(std::span<const std::uint64_t> serials) override;
  void alpha(std::uint64_t serial, std::uint8_t a) override;
  void show(std::uint64_t serial) override;
  void destroy(std::uint64_t serial) override;
  void timer(bool on) override;
  void frames(bool on) override;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor() override { return pointer; }
  bool reduce_motion() override { return reduce; }
  void confetti(const layout::Rect& origin) override;
  bool os_dark() override { return false; }

  // The screen as it looks `since_confetti` seconds after the last burst.
  cairo_surface_t* render(double since_confetti = 0.3) const;
  bool write_png(const std::string& path, double since_confetti = 0.3) const;

  std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
  bool reduce = false;
  std::uint32_t desktop = 0xFF3B4252;  // the colour behind the cards

 private:
  struct Win {
    std::optional<engine::Look> look;
    layout::Rect rect;
    std::uint8_t alpha = 0;
    bool shown = false;
  };
  layout::Rect screen_;
  Driver* driver_ = nullptr;
  std::map<std::uint64_t, Win> windows_;
  std::vector<std::uint64_t> order_;
  std::vector<confetti::Burst> bursts_;
};

}  // namespace toast::surface
