#pragma once
// Reading a post's PNG or JPEG thumbnail with strict limits, decoded to 8-bit
// RGBA and shrunk to fit under the card's body.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "note/image.h"

namespace toast::protocol {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA
};

inline constexpr std::uint64_t kThumbnailFileLimit = 16u << 20;
inline constexpr std::uint32_t kThumbnailSideLimit = 4096;
inline constexpr std::uint32_t kThumbnailWidth = 1144, kThumbnailHeight = 480;

std::expected<note::Image, std::string> load_thumbnail(const std::string& path);
std::expected<Picture, std::string> decode_png(std::span<const std::uint8_t> bytes);
std::expected<Picture, std::string> decode_jpeg(std::span<const std::uint8_t> bytes);
// Block-averages the picture down to fit 1144 × 480; smaller ones stay.
Picture shrink(Picture picture);

}  // namespace toast::protocol
