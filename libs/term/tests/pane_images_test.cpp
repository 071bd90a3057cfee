// Images printed by a real program in a real pane.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <zlib.h>

#include "frame_reader.h"
#include "image_bytes.h"
#include "term/pane.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vsl_term::pane;
using image_bytes::base64;
using vsl_term::images::Shown;

namespace {

// Keeps every image event in order, paints and acknowledges the frames.
class ImageRecorder {
 public:
  Sink sink() {
    return [this](Out o) {
      std::lock_guard lock(mu_);
      if (auto* f = std::get_if<out::Frame>(&o)) {
        if (auto frame = frame_reader::read(f->bytes)) {
          canvas_.apply(*frame);
          if (pane_) pane_->ack(frame->seq);
        }
        order_.push_back('F');
      } else if (auto* i = std::get_if<out::Image>(&o)) {
        images_.push_back(std::move(i->image));
      } else if (auto* d = std::get_if<out::ImageDrop>(&o)) {
        drops_.push_back(d->ids);
      } else if (auto* p = std::get_if<out::Placements>(&o)) {
        placements_ = p->list;
        order_.push_back('P');
      } else if (std::holds_alternative<out::Exit>(o)) {
        exited_ = true;
      }
      cv_.notify_all();
    };
  }
  void attach(const Pane* p) {
    std::lock_guard lock(mu_);
    pane_ = p;
  }
  template <class F>
  bool wait(F&& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 15s, [&] { return pred(*this); });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  const Pane* pane_ = nullptr;
  frame_reader::Canvas canvas_;
  std::string order_;
  std::vector<vsl_term::images::ImageData> images_;
  std::vector<std::vector<std::uint32_t>> drops_;
  std::vector<Shown> placements_;
  bool exited_ = false;
};

class PaneImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pane-images-XXXXXX").string();
    dir_ = fs::canonical(::mkdtemp(tmpl.data()));
    fs::create_directory(dir_ / "home");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `cat` on the bytes in a pane and waits for the program's end.
  void run(const std::string& output, ImageRecorder& rec) {
    std::ofstream(dir_ / "out.bin", std::ios::binary) << output;
    PaneConfig config;
    config.cwd = dir_.string();
    config.rows = 60;  // everything stays on the screen
    config.command = std::vector<std::string>{"/bin/sh", "-c", "cat out.bin; sleep 0.3"};
    auto pane = Pane::spawn(config, rec.sink());
    ASSERT_TRUE(pane) << pane.error();
    rec.attach(&*pane);
    ASSERT_TRUE(rec.wait([](ImageRecorder& r) { return r.exited_; }));
    rec.attach(nullptr);
  }
  fs::path dir_;
};

TEST_F(PaneImages, InlineFilesAnnouncedFilesAndGraphics) {
  const std::string png = image_bytes::png(90, 36), jpeg = image_bytes::jpeg(1600, 1200),
                    small = image_bytes::png(5, 5);
  std::ofstream(dir_ / "photo.jpg", std::ios::binary) << jpeg;
  fs::create_directory(dir_ / "folder.png");

  std::string out = "before";
  out += "\x1b]1337;File=name=" + base64("cat.png") + ";inline=1:" + base64(png) + "\x07";
  out += "\x1b]7879;image=photo.jpg\x1b\\";
  out += "\x1b]7879;image=folder.png\x07";
  // A graphics image sent in two chunks and shown at once.
  std::string g = base64(small);
  out += "\x1b_Ga=T,f=100,i=7,s=5,v=5,c=4,r=2,m=1;" + g.substr(0, 8) + "\x1b\\";
  out += "\x1b_Gm=0;" + g.substr(8) + "\x1b\\";
  out += "after\r\n";
  // Two unnamed inline files: the second replaces the first.
  out += "\x1b]1337;File=inline=1:" + base64(small) + "\x07";
  out += "\x1b]1337;File=inline=1:" + base64(small) + "\x07";
  // Nothing is laid out while the alternate screen is shown.
  out += "\x1b[?1049h\x1b]1337;File=name=hidden.png:" + base64(png) + "\x07\x1b[?1049l";
  out += "\x1b_Ga=d,i=7\x1b\\end\r\n";

  ImageRecorder rec;
  run(out, rec);
  std::lock_guard lock(rec.mu_);
  ASSERT_EQ(rec.images_.size(), 5u);
  const auto& cat = rec.images_[0];
  EXPECT_EQ(cat.id, 1u);
  EXPECT_EQ(cat.name, "cat.png");
  EXPECT_EQ(cat.path, std::nullopt);
  EXPECT_EQ(cat.data, png);
  EXPECT_EQ(std::tie(cat.format, cat.w, cat.h, cat.z), std::tuple(100u, 90u, 36u, false));
  const auto& photo = rec.images_[1];
  EXPECT_EQ(photo.id, 2u);
  EXPECT_EQ(photo.path, (dir_ / "photo.jpg").string());
  EXPECT_EQ(photo.name, *photo.path);
  EXPECT_EQ(std::tie(photo.w, photo.h), std::tuple(1600u, 1200u))
      << "the image's own size, not the scaled one";
  EXPECT_EQ(photo.data, jpeg);
  const auto& graphic = rec.images_[2];
  EXPECT_EQ(graphic.name, "kitty 7");
  EXPECT_EQ(graphic.data, small);
  EXPECT_EQ(std::tie(graphic.id, graphic.w, graphic.h), std::tuple(3u, 5u, 5u));
  EXPECT_EQ(rec.images_[3].name, "inline");
  EXPECT_EQ(rec.images_[4].id, 5u);
  EXPECT_EQ(rec.drops_, (std::vector<std::vector<std::uint32_t>>{{4}, {3}}));

  // Label lines on the screen; the picture rows below them stay blank.
  std::string text = rec.canvas_.text();
  EXPECT_NE(text.find("before\nimg cat.png\n\n\nimg " + dir_.string() + "/photo.jpg\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);

  // What is left shown: the cat below its label (10 columns, 2 rows), the
  // photo scaled to 80 by 30 cells and the last unnamed image; the deleted
  // graphics image is gone.
  ASSERT_EQ(rec.placements_.size(), 3u);
  EXPECT_EQ(rec.placements_[0], (Shown{1, 2, 0, 10, 2, 0, true, 0, 0, 0, 0}));
  EXPECT_EQ(rec.placements_[1].image, 2u);
  EXPECT_EQ(std::tie(rec.placements_[1].cols, rec.placements_[1].rows), std::tuple(80u, 30u));
  EXPECT_EQ(rec.placements_[2].image, 5u);
  EXPECT_LT(rec.placements_[0].row, rec.placements_[1].row);
  // Every placement report follows the frame it belongs to.
  ASSERT_FALSE(rec.order_.empty());
  EXPECT_EQ(rec.order_[0], 'F');
  EXPECT_EQ(rec.order_.find("PP"), std::string::npos) << rec.order_;
}

// A graphics image file's size is read from its header, whatever the program
// declared: the page bounds the pixels the browser makes by it. One whose
// header cannot be read here (compressed) goes out without a size.
TEST_F(PaneImages, EncodedGraphicsCarryTheSizeOfTheirHeader) {
  const std::string png = image_bytes::png(90, 36);
  std::string out = "\x1b_Ga=t,f=100,i=1,s=1,v=1;" + base64(png) + "\x1b\\";
  out += "\x1b_Ga=t,f=100,i=2;" + base64(png) + "\x1b\\";
  out += "\x1b_Ga=t,f=100,i=3,o=z,s=2,v=2;" + base64("x\x9c stays compressed here") + "\x1b\\";
  out += "\x1b_Ga=t,f=24,i=4,s=2,v=1;" + base64(std::string(6, '\x7f')) + "\x1b\\";
  // A compressed PNG: its header is read from the start of the stream.
  std::string packed(compressBound(png.size()), '\0');
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                      reinterpret_cast<const Bytef*>(png.data()), png.size(), 9),
            Z_OK);
  packed.resize(packed_size);
  out += "\x1b_Ga=t,f=100,i=5,o=z,s=1,v=1;" + base64(packed) + "\x1b\\";
  ImageRecorder rec;
  run(out, rec);
  std::lock_guard lock(rec.mu_);
  ASSERT_EQ(rec.images_.size(), 5u);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (const auto& i : rec.images_) sizes.emplace_back(i.w, i.h);
  EXPECT_EQ(sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                       {90, 36}, {90, 36}, {0, 0}, {2, 1}, {90, 36}}));
}

TEST_F(PaneImages, GraphicsPlacedOnTheAlternateScreenStayAtTheirCell) {
  std::string out = "\x1b[?1049h\x1b[3;5H";
  out += "\x1b_Ga=T,i=1,c=3,r=2;" + base64(image_bytes::png(4, 4)) + "\x1b\\";
  ImageRecorder rec;
  run(out, rec);
  std::lock_guard lock(rec.mu_);
  ASSERT_EQ(rec.images_.size(), 1u);
  ASSERT_EQ(rec.placements_.size(), 1u);
  EXPECT_EQ(rec.placements_[0], (Shown{1, 2, 4, 3, 2, 1, false, 0, 0, 0, 0}));
}

}  // namespace
