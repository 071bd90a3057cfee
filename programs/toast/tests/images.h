/*
 * Two helpers encode pixels straight to a path, one through libpng and one through libjpeg, each
 * opening its own file, making the library's calls in their fixed order and closing the file
 * again. The PNG helper writes the caller's samples as given, while the JPEG helper makes a flat
 * picture from one grey level. They share no state.
 */
#pragma once
// Writes small PNG and JPEG files for thumbnail tests.
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace toast::testing {

// `channels` 1 (grey), 2 (grey + alpha), 3 (RGB) or 4 (RGBA); `depth` 8 or 16.
inline void write_png(const std::string& path, std::uint32_t w, std::uint32_t h, int channels,
                      int depth, const std::vector<std::uint8_t>& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  const int type = channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                   : channels == 3 ? PNG_COLOR_TYPE_RGB
                                   : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  // Rows are tightly packed, so `data` must hold h * stride bytes: 10 pixels of 16-bit RGBA take
  // 10 * 4 * 2 = 80 bytes a row.
  const std::size_t stride = std::size_t{w} * channels * (depth / 8);
  for (std::uint32_t y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(data.data() + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

inline void write_jpeg(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint8_t grey) {
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that must be set first.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  // One row with three equal samples per pixel serves for the whole height.
  std::vector<std::uint8_t> row(std::size_t{w} * 3, grey);
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

}  // namespace toast::testing
