/*
 * Reads an image file into memory, picks a decoder by its first bytes and hands the shrunk RGBA
 * pixels to note::Image. load_thumbnail drives the chain: it bounds the file, calls decode_png or
 * decode_jpeg, then shrink. Both decoders sit on C libraries that leave on error by longjmp, so
 * each sets its jump target before reading any input and frees the library state on the way out.
 * Failures travel back as finished message strings.
 */
#include "protocol/thumbnail.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace toast::protocol {
namespace {

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// --- PNG -------------------------------------------------------------------

struct PngInput {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // `at` moves only after this check, so the subtraction can't wrap. With 10 bytes and at = 8, a
  // request for 4 exceeds the 2 left, and png_error jumps out instead of returning.
  if (n > in->bytes.size() - in->at) png_error(png, "short PNG");
  std::memcpy(out, in->bytes.data() + in->at, n);
  in->at += n;
}

void png_quiet(png_structp, png_const_charp) {}
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

}  // namespace

std::expected<Picture, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return fail("thumbnail: not a readable PNG");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return fail("thumbnail: not a readable PNG");
  }
  PngInput input{bytes};
  // Everything that lives across the setjmp is declared before it.
  std::vector<std::uint8_t> raw;
  std::vector<png_bytep> rows;
  const char* stage_error = "thumbnail: not a readable PNG";
  // setjmp gives 0 on the first pass; a later png_error comes back here with 1, and the return
  // then frees raw and rows.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(stage_error);
  }
  png_set_read_fn(png, &input, png_read_memory);
  png_set_chunk_malloc_max(png, 64u << 20);
  // libpng's built-in size limit would fail inside png_read_info with the generic message; lifting
  // it lets the check below name the size.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // our own side check follows the header
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || w > kThumbnailSideLimit || h > kThumbnailSideLimit) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail("thumbnail: image too large");
  }
  png_set_expand(png);  // palettes, low-bit grey and transparency chunks
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Applies the conversions requested above to the info, so it must follow them and precede the
  // colour type and stride queries. An 8-bit palette row of 100 pixels with transparency grows
  // from 100 bytes to 400.
  png_read_update_info(png, info);
  const int type = png_get_color_type(png, info);
  const std::size_t stride = png_get_rowbytes(png, info);
  w = png_get_image_width(png, info);
  h = png_get_image_height(png, info);
  raw.assign(stride * h, 0);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = raw.data() + y * stride;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);

  const std::size_t channels = type == PNG_COLOR_TYPE_GRAY         ? 1
                               : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                               : type == PNG_COLOR_TYPE_RGB        ? 3
                               : type == PNG_COLOR_TYPE_RGBA       ? 4
                                                                   : 0;
  if (type == PNG_COLOR_TYPE_PALETTE) return fail("thumbnail: unsupported PNG colours");
  // Each row must hold w * channels bytes, since the loop below reads that many; RGB at w = 10
  // needs 30.
  if (channels == 0 || stride < std::size_t{w} * channels)
    return fail("thumbnail: unsupported PNG layout");
  Picture pic{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::uint8_t* out = pic.pixels.data();
  for (png_uint_32 y = 0; y < h; ++y) {
    const std::uint8_t* in = rows[y];
    for (png_uint_32 x = 0; x < w; ++x, in += channels, out += 4) {
      switch (channels) {
        case 1: out[0] = out[1] = out[2] = in[0], out[3] = 255; break;
        case 2: out[0] = out[1] = out[2] = in[0], out[3] = in[1]; break;
        case 3: out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255; break;
        default: std::memcpy(out, in, 4);
      }
    }
  }
  if (pic.pixels.size() != std::size_t{w} * h * 4) return fail("thumbnail: unsupported PNG layout");
  return pic;
}

// --- JPEG ------------------------------------------------------------------

namespace {
// mgr has to stay the first member: libjpeg only keeps a pointer to it, and jpeg_fail casts that
// pointer back to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Trace messages are dropped; a warning (level -1) means damaged data, such
// as a file cut inside its picture, which the decoder would fill with grey.
void jpeg_strict(j_common_ptr cinfo, int level) {
  if (level < 0) jpeg_fail(cinfo);
}
}  // namespace

std::expected<Picture, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  // The default handler installed by jpeg_std_error ends the process, so it is replaced before
  // decoding starts.
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_strict;
  Picture pic;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return fail("thumbnail: not a readable JPEG");
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return fail("thumbnail: not a readable JPEG");
  }
  if (cinfo.image_width > kThumbnailSideLimit || cinfo.image_height > kThumbnailSideLimit) {
    jpeg_destroy_decompress(&cinfo);
    return fail("thumbnail: not a readable JPEG");
  }
  // Has to sit between reading the header, which sets a default, and starting decompression, which
  // fixes the output format. The added alpha is 255.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::uint32_t w = cinfo.output_width, h = cinfo.output_height;
  if (w == 0 || h == 0 || cinfo.output_components != 4) {
    jpeg_destroy_decompress(&cinfo);
    return fail("thumbnail: unsupported JPEG layout");
  }
  pic.width = w;
  pic.height = h;
  pic.pixels.assign(std::size_t{w} * h * 4, 0);
  while (cinfo.output_scanline < h) {
    JSAMPROW row = pic.pixels.data() + std::size_t{cinfo.output_scanline} * w * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Can still report damage and jump to the failure branch, so the picture counts as good only
  // after this call.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return pic;
}

// --- shrinking and loading -------------------------------------------------

Picture shrink(Picture pic) {
  // The larger ratio wins, so both sides fit and the proportions hold: 2288 × 480 gives max(2, 1)
  // = 2 and becomes 1144 × 240.
  const double scale = std::max(static_cast<double>(pic.width) / kThumbnailWidth,
                                static_cast<double>(pic.height) / kThumbnailHeight);
  if (scale <= 1) return pic;
  const auto side = [&](std::uint32_t v) {
    // Keeps a very thin picture at least one pixel thick: 4096 × 1 has scale 3.58, and 1 / 3.58
    // rounds to 0.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v / scale)));
  };
  const std::uint64_t w = pic.width, h = pic.height, nw = side(pic.width), nh = side(pic.height);
  Picture out{static_cast<std::uint32_t>(nw), static_cast<std::uint32_t>(nh),
              std::vector<std::uint8_t>(nw * nh * 4)};
  for (std::uint64_t y = 0; y < nh; ++y) {
    // Each block starts where the previous one ended, so no source row is skipped or counted
    // twice: h = 5 and nh = 2 give rows 0–1 and 2–4. The max keeps a block from being empty.
    const std::uint64_t y0 = h * y / nh, y1 = std::max(y0 + 1, h * (y + 1) / nh);
    for (std::uint64_t x = 0; x < nw; ++x) {
      const std::uint64_t x0 = w * x / nw, x1 = std::max(x0 + 1, w * (x + 1) / nw);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* p = pic.pixels.data() + (sy * w + x0) * 4;
        for (std::uint64_t sx = x0; sx < x1; ++sx, p += 4)
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
      // At least 1, as both spans are non-empty. The division below drops the fraction: a sum of
      // 43 over 4 samples gives 10.
      const std::uint64_t n = (y1 - y0) * (x1 - x0);
      std::uint8_t* o = out.pixels.data() + (y * nw + x) * 4;
      for (int c = 0; c < 4; ++c) o[c] = static_cast<std::uint8_t>(sum[c] / n);
    }
  }
  return out;
}

std::expected<note::Image, std::string> load_thumbnail(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail("thumbnail: can't open the file");
  if (!S_ISREG(st.st_mode)) return fail("thumbnail: not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kThumbnailFileLimit) return fail("thumbnail: file too large");
  // O_NONBLOCK: a path swapped for a FIFO after the check must not hang the open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail("thumbnail: can't open the file");
  // Asks again about the file actually opened, since the path may point elsewhere since the stat.
  if (::fstat(fd.get(), &st) != 0) return fail("thumbnail: can't open the file");
  if (!S_ISREG(st.st_mode)) return fail("thumbnail: not a regular file");

  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kThumbnailFileLimit));
  std::uint8_t chunk[65536];
  for (;;) {
    // Allows one byte past the limit so that growth after fstat is noticed: with 16777216 bytes
    // held, want is 1; if that byte arrives, the next want is 0 and the size check below refuses
    // the file.
    const std::size_t want = std::min<std::uint64_t>(sizeof chunk, kThumbnailFileLimit + 1 - bytes.size());
    if (want == 0) break;
    ssize_t n = ::read(fd.get(), chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("thumbnail: can't read the file");
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (bytes.size() > kThumbnailFileLimit) return fail("thumbnail: file too large");

  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::expected<Picture, std::string> pic;
  // The content decides, not the file name; the length tests come first so that short files are
  // not read past their end.
  if (bytes.size() >= 8 && std::equal(kPng, kPng + 8, bytes.begin())) {
    pic = decode_png(bytes);
  } else if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    pic = decode_jpeg(bytes);
  } else {
    return fail("thumbnail: not a PNG or JPEG");
  }
  if (!pic) return std::unexpected(pic.error());
  bytes = {};
  Picture small = shrink(std::move(*pic));
  auto image = note::Image::make(small.width, small.height, std::move(small.pixels));
  if (!image) return fail("thumbnail: empty image");
  return std::move(*image);
}

}  // namespace toast::protocol
