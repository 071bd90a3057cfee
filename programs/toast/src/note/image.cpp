/*
 * Checks a pixel buffer against its stated size, then moves it into storage that copies of the
 * picture share.
 */
#include "note/image.h"

namespace toast::note {

std::optional<Image> Image::make(std::uint32_t width, std::uint32_t height,
                                 std::vector<std::uint8_t> pixels) {
  if (width == 0 || height == 0) return std::nullopt;
  // The division comes first because width × height × 4 can wrap 64 bits and then match a short
  // buffer.
  if (pixels.size() / 4 / width != height || pixels.size() != std::uint64_t{width} * height * 4)
    return std::nullopt;
  Image image;
  image.width_ = width;
  image.height_ = height;
  image.pixels_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
  return image;
}

}  // namespace toast::note
