/*
 * Stands in for the desktop by keeping each card as a record and composing them into one Cairo
 * image on request. The setters only store state by serial; render then paints the background, the
 * shown cards from the bottom of order_ to its top, and confetti over them. A serial is in order_
 * only while its record exists, which render relies on when it looks each one up.
 */
#include "surface/image_surface.h"

#include <algorithm>
#include <chrono>

#include "paint/paint.h"

namespace toast::surface {

std::uint64_t ImageSurface::body_lines(const std::string& text, std::int32_t width) {
  return paint::body_lines(text, width);
}
std::optional<std::int32_t> ImageSurface::label_width(const std::string& text) {
  return paint::label_width(text);
}
bool ImageSurface::create(std::uint64_t serial, const config::Config&, std::int32_t w, std::int32_t h) {
  // Starts hidden and fully transparent; the card is absent from the image until show and alpha
  // are called.
  windows_[serial] = Win{std::nullopt, {0, 0, w, h}, 0, false};
  return true;
}
void ImageSurface::draw(const engine::Look& look) {
  if (auto it = windows_.find(look.serial); it != windows_.end()) it->second.look = look;
}
void ImageSurface::place(std::uint64_t serial, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  if (auto it = windows_.find(serial); it != windows_.end()) it->second.rect = {x, y, x + w, y + h};
}
void ImageSurface::restack(std::span<const std::uint64_t> serials) {
  for (auto s : serials) {
    auto it = windows_.find(s);
    // Each shown card moves to the back of order_, so the last serial given is painted last and
    // ends on top.
    if (it == windows_.end() || !it->second.shown) continue;
    std::erase(order_, s);
    order_.push_back(s);
  }
}
void ImageSurface::alpha(std::uint64_t serial, std::uint8_t a) {
  if (auto it = windows_.find(serial); it != windows_.end()) it->second.alpha = a;
}
void ImageSurface::show(std::uint64_t serial) {
  auto it = windows_.find(serial);
  if (it == windows_.end()) return;
  it->second.shown = true;
  std::erase(order_, serial);
  order_.push_back(serial);
}
void ImageSurface::destroy(std::uint64_t serial) {
  windows_.erase(serial);
  std::erase(order_, serial);
}
void ImageSurface::timer(bool on) {
  if (driver_) driver_->timer(on);
}
void ImageSurface::frames(bool on) {
  if (driver_) driver_->frames(on);
}
void ImageSurface::confetti(const layout::Rect& origin) {
  if (reduce) return;
  const auto ns = std::chrono::system_clock::now().time_since_epoch().count();
  bursts_ = {confetti::Burst::make(origin, screen_, ns > 0 ? static_cast<std::uint64_t>(ns) : 1, 1.0)};
}

// The caller owns the returned surface. An empty screen still gives a 1 by 1 image.
cairo_surface_t* ImageSurface::render(double since_confetti) const {
  const int w = screen_.right - screen_.left, h = screen_.bottom - screen_.top;
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1));
  cairo_t* cr = cairo_create(img);
  // desktop holds red, green and blue from the high byte down: 0x336699 gives 0.2, 0.4 and 0.6.
  cairo_set_source_rgb(cr, ((desktop >> 16) & 0xFF) / 255.0, ((desktop >> 8) & 0xFF) / 255.0,
                       (desktop & 0xFF) / 255.0);
  cairo_paint(cr);
  for (auto serial : order_) {
    const Win& win = windows_.at(serial);
    if (!win.shown || !win.look || win.alpha == 0) continue;
    cairo_save(cr);
    cairo_translate(cr, win.rect.left - screen_.left, win.rect.top - screen_.top);
    cairo_rectangle(cr, 0, 0, win.rect.width(), win.rect.height());
    cairo_clip(cr);
    // The card is painted into a group and blended once. Fading each shape by itself would let the
    // lower ones show through the upper.
    cairo_push_group(cr);
    paint::card(cr, *win.look);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, win.alpha / 255.0);
    cairo_restore(cr);
  }
  if (since_confetti < confetti::kLife)
    for (const auto& b : bursts_)
      for (const auto& p : b.at(since_confetti)) paint::piece(cr, p);
  cairo_destroy(cr);
  return img;
}

bool ImageSurface::write_png(const std::string& path, double since_confetti) const {
  cairo_surface_t* img = render(since_confetti);
  const bool ok = cairo_surface_write_to_png(img, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(img);
  return ok;
}

}  // namespace toast::surface
