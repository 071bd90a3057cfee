/*
 * Builds small image files in memory for tests and encodes bytes as base64. The PNG and JPEG
 * builders run the real libraries through a full compression and collect the output in a string,
 * while the GIF builder writes its blocks by hand so that frames can reach past the screen or be
 * cut short. The functions share no state and return std::string, since image data contains zero
 * bytes. The encoder takes such a string and gives the text that an escape sequence can carry.
 */
#pragma once
// Real PNG and JPEG files made with libpng and libjpeg, and base64 for the
// sequences that carry them.
#include <cstdio>  // before jpeglib.h, which needs FILE

#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace image_bytes {

inline std::string png(std::uint32_t w, std::uint32_t h) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t n) {
        // libpng delivers the output piece by piece. The address of `out` comes back through
        // png_get_io_ptr because a lambda used as a C function pointer cannot capture it.
        static_cast<std::string*>(png_get_io_ptr(p))
            ->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(3 * w);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) row[3 * x] = static_cast<png_byte>(x * 7 + y);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline std::string jpeg(std::uint32_t w, std::uint32_t h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(3 * w, 128);
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // `buf` started null, so libjpeg allocated it and the caller must free it. Pointer and size are
  // final only after jpeg_finish_compress, which is why the copy stands between that call and the
  // free.
  std::string out(reinterpret_cast<const char*>(buf), size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// A GIF with a logical screen of `w` by `h`, a two-colour table, a loop
// extension and the frames given, each of one pixel's data (a decoder leaves
// the rest clear); `cut` bytes are taken off its end.
struct GifFrame {
  std::uint16_t left = 0, top = 0, w = 1, h = 1;
  bool local_colours = false;
};
inline std::string gif(std::uint16_t w, std::uint16_t h, const std::vector<GifFrame>& frames,
                       std::size_t cut = 0) {
  const auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  std::string out = "GIF89a" + le16(w) + le16(h) + std::string("\x80\0\0", 3) +
                    std::string("\xff\xff\xff\0\0\0", 6);
  out += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0", 19);
  for (const auto& f : frames) {
    out += std::string("\x21\xf9\x04\0\x0a\0\0\0", 8);
    out += "\x2c" + le16(f.left) + le16(f.top) + le16(f.w) + le16(f.h);
    out +=
        f.local_colours ? std::string("\x81", 1) + std::string(12, '\x40') : std::string(1, '\0');
    // A frame takes 23 bytes, 8 of control extension, 10 of descriptor and 5 of data, plus 12 for
    // a local table. Lengths are given explicitly because the literals contain zeros.
    out += std::string("\x02\x02\x44\x01\0", 5);
  }
  out += ";";
  out.resize(out.size() - cut);
  return out;
}

inline std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16 |
                      static_cast<unsigned char>(in[i + 1]) << 8 |
                      static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (i < in.size()) {
    // One byte left over gives two characters and "==", two give three and "=". For "gh", 0x67
    // 0x68, the indices are 25, 54 and 32, so the result is "Z2g=".
    std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace image_bytes
