// Thumbnails: the limits, the decoders' RGBA output and the block-average shrink.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "images.h"
#include "protocol/thumbnail.h"

namespace toast::protocol {
namespace {

namespace fs = std::filesystem;
using testing::write_jpeg;
using testing::write_png;

// Writes small image files into a scratch folder and checks what load_thumbnail makes of them: the
// exact refusal message, or the size and RGBA bytes of the decoded picture. The fixture creates
// the folder before a test and removes it afterwards, and its name holds the process id and test
// name so that parallel runs don't collide. The averaging itself is checked on pictures built in
// memory, without files.
class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tostary-thumb-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  void write_bytes(const char* name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // A file that loads gives "(loaded)", which matches no refusal message, so a wrongly accepted
  // image fails the comparison.
  std::string error_of(const std::string& p) const {
    auto r = load_thumbnail(p);
    return r ? "(loaded)" : r.error();
  }
  fs::path dir_;
};

TEST_F(Thumbnail, RefusalsByCause) {
  write_bytes("text.png", "hello, this is text");
  write_bytes("gif.png", "GIF89a\x01\x00\x01\x00");
  write_bytes("cut.jpg", "\xFF\xD8\xFF\xE0\x00\x10JFIF");
  // The explicit length keeps the two zero bytes after the eight-byte signature; a plain literal
  // would end at the first of them.
  write_bytes("cut.png", std::string("\x89PNG\r\n\x1A\n\x00\x00", 10));
  // Only 50,000 pixels, far fewer than the 4096 by 4096 image that loads below, so it is the width
  // that gets this one refused.
  write_png(path("wide.png"), 5000, 10, 1, 8, std::vector<std::uint8_t>(5000 * 10));
  {
    write_jpeg(path("whole.jpg"), 64, 64, 200);
    std::ifstream in(path("whole.jpg"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole file must load first, or the refusal of its cut copy would prove nothing about the
    // cut.
    ASSERT_TRUE(load_thumbnail(path("whole.jpg")));
    // Cut halfway between the start of the scan and the end of the file.
    const auto scan = bytes.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    write_bytes("cut-picture.jpg", bytes.substr(0, scan + (bytes.size() - scan) / 2));
  }
  {
    std::ofstream big(path("big.bin"), std::ios::binary);
    // Seeking to 16,777,216 and writing one byte makes a file of 16,777,217 bytes; the block's end
    // closes it before it is loaded.
    big.seekp((16 << 20));  // one byte over the limit
    big.put('x');
  }
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {
      {path("missing.png"), "thumbnail: can't open the file"},
      {dir_.string(), "thumbnail: not a regular file"},
      {path("text.png"), "thumbnail: not a PNG or JPEG"},
      {path("gif.png"), "thumbnail: not a PNG or JPEG"},
      {path("cut.jpg"), "thumbnail: not a readable JPEG"},
      {path("cut-picture.jpg"), "thumbnail: not a readable JPEG"},
      {path("cut.png"), "thumbnail: not a readable PNG"},
      {path("wide.png"), "thumbnail: image too large"},
      {path("big.bin"), "thumbnail: file too large"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.path), c.message) << c.path;

  // The different message shows that the size check let the file through to the format check.
  fs::resize_file(path("big.bin"), 16 << 20);  // exactly at the limit: read, then recognised
  EXPECT_EQ(error_of(path("big.bin")), "thumbnail: not a PNG or JPEG");
}

TEST_F(Thumbnail, DecodersGiveRgba) {
  // A 16-bit grey PNG with alpha, named .jpg: read as PNG, reduced to 8 bits.
  std::vector<std::uint8_t> ga16 = {0x12, 0x34, 0x80, 0x00, 0xFF, 0xFF, 0x00, 0x10};
  // Samples are big-endian pairs: grey 0x1234 with alpha 0x8000, then grey 0xFFFF with alpha
  // 0x0010, which becomes 0 in 8 bits.
  write_png(path("ga16.jpg"), 2, 1, 2, 16, ga16);
  auto ga = load_thumbnail(path("ga16.jpg"));
  ASSERT_TRUE(ga) << ga.error();
  EXPECT_EQ(ga->width(), 2u);
  const auto& px = ga->pixels();
  EXPECT_EQ(px[0], 0x12);
  EXPECT_EQ(px[1], 0x12);
  EXPECT_EQ(px[2], 0x12);
  EXPECT_EQ(px[3], 0x80);
  EXPECT_EQ(px[4], 0xFF);
  EXPECT_EQ(px[7], 0x00);

  write_png(path("rgb.png"), 1, 1, 3, 8, {1, 2, 3});
  EXPECT_EQ(load_thumbnail(path("rgb.png"))->pixels(), (std::vector<std::uint8_t>{1, 2, 3, 255}));

  write_jpeg(path("line.jpg"), 3000, 1, 200);
  auto j = load_thumbnail(path("line.jpg"));
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(j->width(), 1144u);
  // Scaling 3000 down to 1144 would leave a height of about 0.38.
  EXPECT_EQ(j->height(), 1u);  // never below one pixel
  // JPEG is lossy, so the grey may be slightly off.
  EXPECT_NEAR(j->pixels()[0], 200, 3);
  EXPECT_EQ(j->pixels()[3], 255);
}

TEST_F(Thumbnail, LargestPngIsShrunk) {
  write_png(path("max.png"), 4096, 4096, 1, 8, std::vector<std::uint8_t>(4096 * 4096, 7));
  auto m = load_thumbnail(path("max.png"));
  ASSERT_TRUE(m) << m.error();
  // The height limit of 480 decides here, and the width follows to keep the square.
  EXPECT_EQ(m->width(), 480u);
  EXPECT_EQ(m->height(), 480u);
}

TEST(Shrink, AveragesBlocksPerChannel) {
  Picture same{1144, 480, std::vector<std::uint8_t>(1144 * 480 * 4, 9)};
  EXPECT_EQ(shrink(same).width, 1144u);

  // Twice the limit each way, so each result pixel averages a block of 2 by 2.
  Picture p{2288, 960, std::vector<std::uint8_t>(2288u * 960 * 4)};
  for (std::uint32_t y = 0; y < 960; ++y)
    for (std::uint32_t x = 0; x < 2288; ++x) {
      std::uint8_t* px = p.pixels.data() + (std::size_t{y} * 2288 + x) * 4;
      // The block holds 0, 100, 3 and 103; 206 / 4 = 51.5 is cut to 51.
      px[0] = static_cast<std::uint8_t>((x % 2) * 100 + (y % 2) * 3);  // block sum 206 → 51
      px[1] = 0;
      px[2] = 255;
      // Weighting red by alpha would count only the even columns and give about 1, not 51.
      px[3] = x % 2 ? 0 : 255;  // alpha averages alone: 127
    }
  Picture s = shrink(std::move(p));
  ASSERT_EQ(s.width, 1144u);
  ASSERT_EQ(s.height, 480u);
  EXPECT_EQ(s.pixels[0], 51);
  EXPECT_EQ(s.pixels[2], 255);
  EXPECT_EQ(s.pixels[3], 127);
}

}  // namespace
}  // namespace toast::protocol
