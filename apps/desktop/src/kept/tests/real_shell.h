#pragma once
// A kept shell the fake helper starts in a real vsl-keeper-host, attached
// from the drawer, and the view as its page paints it.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "frame_reader.h"
#include "support.h"

namespace kept_test {

class RealShell : public KeptTest {
 protected:
  void SetUp() override {
    KeptTest::SetUp();
    ::unsetenv("OMBREL_HOME");
  }
  void TearDown() override {
    end_every_shell();
    KeptTest::TearDown();
  }
  // A drawer shell of `cols` × `rows` opened through the helper, with `page`
  // attached to it; its id, or 0 after a failed assertion.
  std::uint32_t open_attached(std::uint16_t cols, std::uint16_t rows, const std::shared_ptr<Page>& page) {
    auto opened = call(kDrawerView, "kept_open", {{"cols", cols}, {"rows", rows}});
    EXPECT_TRUE(opened.contains("ok")) << opened;
    if (!opened.contains("ok")) return 0;
    auto id = opened["ok"].get<std::uint32_t>();
    EXPECT_TRUE(attach(kDrawerView, id, page).contains("ok"));
    return id;
  }
  // The view as the page paints it from every frame it was sent.
  static frame_reader::Canvas painted(Page& page) {
    frame_reader::Canvas canvas;
    std::lock_guard l(page.mu);
    for (const auto& f : page.frames) {
      auto frame = frame_reader::read({reinterpret_cast<const std::uint8_t*>(f.data()), f.size()});
      EXPECT_TRUE(frame) << (frame ? "" : frame.error());
      if (frame) canvas.apply(*frame);
    }
    return canvas;
  }
  // The cells of the first row that starts with `text`.
  static std::optional<std::vector<frame_reader::Canvas::Cell>> row_of(
      const frame_reader::Canvas& c, const std::string& text) {
    for (std::uint16_t r = 0; r < c.rows(); ++r) {
      if (!c.row_text(r).starts_with(text)) continue;
      std::vector<frame_reader::Canvas::Cell> cells;
      for (std::uint16_t x = 0; x < c.cols(); ++x) cells.push_back(c.at(x, r));
      return cells;
    }
    return std::nullopt;
  }
};

}  // namespace kept_test
