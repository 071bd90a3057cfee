#pragma once
// A decoded picture: 8-bit RGBA, rows top to bottom, not premultiplied;
// shared and immutable once made.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace toast::note {

class Image {
 public:
  // Nothing when a side is 0 or the bytes are not width × height × 4.
  static std::optional<Image> make(std::uint32_t width, std::uint32_t height,
                                   std::vector<std::uint8_t> pixels);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  const std::vector<std::uint8_t>& pixels() const { return *pixels_; }

 private:
  Image() = default;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels_;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace toast::note
