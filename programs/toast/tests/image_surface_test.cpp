// Real painting into an image: a stack of four cards of different kinds.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.h"
#include "surface/image_surface.h"

namespace toast::surface {
namespace {

using namespace std::chrono_literals;

std::uint32_t pixel(cairo_surface_t* img, int x, int y) {
  cairo_surface_flush(img);
  const auto* row = cairo_image_surface_get_data(img) + y * cairo_image_surface_get_stride(img);
  return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

// A card colour as it shows over the desktop: cards are at most 245 / 255 opaque.
::testing::AssertionResult shows(std::uint32_t got, std::uint32_t colour, std::uint32_t desktop) {
  for (int shift : {16, 8, 0}) {
    const double c = (colour >> shift) & 0xFF, d = (desktop >> shift) & 0xFF;
    const double want = c * 245 / 255 + d * 10 / 255;
    if (std::abs(double((got >> shift) & 0xFF) - want) > 2)
      return ::testing::AssertionFailure() << std::hex << got << " is not " << colour << " over " << desktop;
  }
  return ::testing::AssertionSuccess();
}

note::Note card(const char* id, note::Kind kind, const char* title, const char* body) {
  note::Note n;
  n.id = id;
  n.kind = kind;
  n.title = title;
  n.body = body;
  n.sticky = true;
  return n;
}

// Posts four cards (one with a thumbnail and two buttons, one success card
// with confetti) and lets their animations finish.
void stack_of_four(engine::Engine& e, ImageSurface& s, engine::Instant t0) {
  note::Options o;
  o.confetti = true;
  e.set_options(o);
  config::Config c;
  c.corner_radius = 10;
  e.configure(c);
  e.post(card("i", note::Kind::Info, "Backup finished", "All 1,204 files are safe."), t0);
  auto w = card("w", note::Kind::Warn, "Disk almost full", "Only 2 GB left on the server's disk.");
  w.actions = {{"Open", nullptr}, {"Later", nullptr}};
  std::vector<std::uint8_t> px(120 * 60 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 0x20, px[i + 1] = 0xA0, px[i + 2] = 0x60, px[i + 3] = 255;
  w.thumbnail = note::Image::make(120, 60, std::move(px));
  e.post(std::move(w), t0);
  e.post(card("e", note::Kind::Error, "Sync failed", "The server did not answer."), t0);
  e.post(card("s", note::Kind::Success, "Deployed", "Version 0.7 is live."), t0);
  e.sync(s, t0);
  e.frame(s, t0 + 1s);
}

TEST(ImageSurface, FourCardsWithThumbnailButtonsAndConfetti) {
  engine::Engine e;
  ImageSurface s({0, 0, 1280, 800});
  const auto t0 = engine::Instant{} + 1h;
  s.pointer = std::pair{1000, 100};
  stack_of_four(e, s, t0);
  s.pointer = std::pair{1000, 100};
  e.mouse(s, 2, 0, 100, 20, t0 + 1100ms);  // expand the stack
  e.frame(s, t0 + 2s);

  const std::string out = std::string(std::getenv("OMBREL_BUILD_DIR")) + "/toast-stack.png";
  ASSERT_TRUE(s.write_png(out, 0.4));
  cairo_surface_t* img = s.render(5.0);  // without confetti
  const auto rects = e.with_ui([](engine::Ui& u) {
    std::map<std::uint64_t, layout::Rect> r;
    for (auto& [serial, w] : u.windows) r[serial] = w.placed;
    return r;
  });
  ASSERT_EQ(rects.size(), 5u);  // four cards and the clear-all element
  const auto dark = config::Palette::dark();
  // The background of each card, inside it, right of the texts.
  for (std::uint64_t serial : {1, 2, 3, 4})
    EXPECT_TRUE(shows(pixel(img, rects.at(serial).right - 8, rects.at(serial).bottom - 4), dark.background, s.desktop))
        << serial;
  // The accent stripe of the error card.
  EXPECT_TRUE(shows(pixel(img, rects.at(3).left + 7, rects.at(3).top + 20), dark.accent.error, s.desktop));
  // The primary button of the warn card in the info accent.
  const auto buttons = e.with_ui([](engine::Ui& u) { return u.windows.at(2).buttons; });
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_TRUE(shows(pixel(img, rects.at(2).left + buttons[0].left + 3, rects.at(2).top + buttons[0].bottom - 3),
                    dark.primary_fill, s.desktop));
  // The thumbnail's green.
  const auto thumb = e.with_ui([](engine::Ui& u) { return u.windows.at(2).thumb_rect; });
  EXPECT_TRUE(shows(pixel(img, rects.at(2).left + thumb.left + 10, rects.at(2).top + thumb.top + 10), 0x20A060,
                    s.desktop));
  cairo_surface_destroy(img);
  EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace toast::surface
