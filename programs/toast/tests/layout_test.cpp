// Stack geometry and animation curves.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "layout/layout.h"

namespace toast {
namespace {

using namespace std::chrono_literals;
using layout::Rect;

// Five cards with the default `shown` give first = 2: slots 2 to 4 form the column, slot 1 is the
// pile's top card and slot 0 lies one level behind it. That level costs 0.05 of scale and 0.22 of
// alpha, hence 0.95 and 0.78.
TEST(Arrange, CollapsedStackMakesAPileBehindTheColumn) {
  std::vector<std::int32_t> heights(5, 79);
  layout::ArrangeInput in;
  in.corner = "top-right";
  in.work = {0, 0, 1920, 1080};
  in.heights = heights;
  auto a = layout::arrange(in);
  EXPECT_EQ(a.first, 2u);
  EXPECT_FALSE(a.clear_all);
  EXPECT_EQ(a.slots[1].z, 40);
  EXPECT_FALSE(a.slots[1].blank);
  EXPECT_EQ(a.slots[0].z, 39);
  EXPECT_TRUE(a.slots[0].blank);
  EXPECT_DOUBLE_EQ(a.slots[0].scale, 0.95);
  EXPECT_DOUBLE_EQ(a.slots[0].alpha, 0.78);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(a.slots[i].z, 58 + i);
  EXPECT_DOUBLE_EQ(a.slots[2].x, 1920 - 340 - 20);
  EXPECT_DOUBLE_EQ(a.slots[2].y, 20 + 12 + 79 + 8);  // below the pile: one level of peek + its card

  // Zero is treated as one, so the newest card, slot 4, still stands in the column.
  in.shown = 0;
  EXPECT_EQ(layout::arrange(in).first, 4u);

  std::vector<std::int32_t> seven(7, 50);
  in.heights = seven;
  // With seven cards and one shown, slot 6 is the column and slot 5 tops the pile. Slot 3 is two
  // levels down at alpha 0.56, and slots 2 to 0 are invisible.
  in.shown = 1;
  auto deep = layout::arrange(in);
  EXPECT_EQ(deep.slots[0].alpha, 0);  // deeper than the pile shows
  EXPECT_EQ(deep.slots[2].alpha, 0);
  EXPECT_TRUE(deep.slots[2].blank);
  EXPECT_DOUBLE_EQ(deep.slots[3].alpha, 1 - 2 * 0.22);  // the pile's top card 5 and two levels
}

TEST(Arrange, ExpandedStackClearAllAndScrolling) {
  std::vector<std::int32_t> two{79, 100};
  layout::ArrangeInput in;
  in.corner = "top-left";
  in.work = {0, 0, 1920, 1080};
  in.heights = two;
  in.expanded = true;
  auto a = layout::arrange(in);
  ASSERT_TRUE(a.clear_all);
  // The button follows the last card: 20 of margin, then each height with a gap of 8, makes 215.
  EXPECT_EQ(a.clear_all->top, 20 + 79 + 8 + 100 + 8);
  EXPECT_EQ(a.clear_all->left, 20);
  in.corner = "bottom-right";
  a = layout::arrange(in);
  // At the bottom the stack grows upwards, so the button's own height of 30 comes off as well:
  // 1080 - 245 = 835.
  EXPECT_EQ(a.clear_all->top, 1080 - 20 - 79 - 8 - 100 - 8 - 30);
  in.corner = "middle";  // anything else is bottom-right
  EXPECT_EQ(layout::arrange(in).clear_all->top, a.clear_all->top);

  std::vector<std::int32_t> many(20, 100);
  in.heights = many;
  auto s = layout::arrange(in);
  ASSERT_TRUE(s.scrolling);
  // Twenty cards of 100 cannot fit in 1080. While the input is not itself scrolling, the view
  // rests at the far end, with nothing after it.
  EXPECT_EQ(s.first, s.max_first);
  EXPECT_EQ(s.after, 0u);
  in.scrolling = true;
  in.first = 3;
  EXPECT_EQ(layout::arrange(in).first, 3u);
  // A position past the end is clamped to max_first instead of leaving an empty column.
  in.first = 1000;
  EXPECT_EQ(layout::arrange(in).first, s.max_first);
}

TEST(Buttons, RowAndHits) {
  std::vector<std::int32_t> one{20};
  EXPECT_EQ(layout::button_rects(340, 120, one, 1), (std::vector<Rect>{{262, 82, 326, 108}}));
  // Labels too wide for the card share the room between its left column
  // (40) and its right edge (14), 8 apart; a short one keeps its width.
  struct Case {
    // A button is its label plus 24 wide, but at least 64. Labels 100 and 127 need 124 + 8 + 151 =
    // 283 of the 286 available, so both keep their width. With 110 and 140 the first keeps 134,
    // under half of the 278 left after the gap, and the second gets the remaining 144.
    std::vector<std::int32_t> labels;
    // Margins, gap and height grow with the scale too, so at 2 the equal shares are 278 wide
    // instead of 139.
    double scale;
    std::vector<Rect> rects;
  } cases[] = {
      {{200, 200}, 1, {{40, 82, 179, 108}, {187, 82, 326, 108}}},
      {{500, 20}, 1, {{40, 82, 254, 108}, {262, 82, 326, 108}}},
      {{20, 500}, 1, {{40, 82, 104, 108}, {112, 82, 326, 108}}},
      {{500}, 1, {{40, 82, 326, 108}}},
      {{110, 140}, 1, {{40, 82, 174, 108}, {182, 82, 326, 108}}},
      {{100, 127}, 1, {{43, 82, 167, 108}, {175, 82, 326, 108}}},
      {{1000, 1000}, 2, {{80, 164, 358, 216}, {374, 164, 652, 216}}},
  };
  for (const auto& c : cases) {
    auto rects = layout::button_rects(static_cast<std::int32_t>(340 * c.scale),
                                      static_cast<std::int32_t>(120 * c.scale), c.labels, c.scale);
    EXPECT_EQ(rects, c.rects) << c.labels[0] << " at " << c.scale;
  }
  Rect close{311, 5, 335, 29};
  std::vector<Rect> buttons{{100, 80, 160, 106}, {170, 80, 230, 106}};
  // Rectangles include their left and top edges and exclude the right one: x = 311 hits the close
  // button, x = 335 already belongs to the body.
  EXPECT_EQ(layout::hit_part(311, 5, close, buttons).part, layout::Part::Close);
  EXPECT_EQ(layout::hit_part(335, 5, close, buttons).part, layout::Part::Body);
  EXPECT_EQ(layout::hit_part(170, 80, close, buttons), (layout::Hit{layout::Part::Button, 1}));
}

TEST(Anim, CurvesOvershootAndSettle) {
  using engine::Anim;
  using engine::Frame;
  const config::Motion m;
  Anim a;
  a.curve = m.ease;
  a.alpha_curve = m.fade_ease;
  a.from = {0, 0, 340, 79, 0};
  a.to = {100, 0, 340, 79, 1};
  a.start = engine::Instant{} + 1h;
  a.duration = m.duration;
  // The fade runs on its own shorter clock: 0.7 of 420 ms is 294 ms, so the opacity check at 147
  // ms falls halfway through it.
  a.alpha_duration = engine::scaled(m.duration, 0.7);
  EXPECT_NEAR(a.at(a.start + 210ms).x, 102.3, 0.1);
  double peak = 0;
  // The curve passes its target before settling, so each millisecond is sampled to find the peak,
  // about 4.1 points beyond 100.
  for (int t = 0; t <= 420; ++t)
    peak = std::max(peak, a.at(a.start + std::chrono::milliseconds(t)).x);
  EXPECT_NEAR(peak, 104.1, 0.1);
  // The end must be exact, not merely near, or a settled card would sit off its place.
  EXPECT_EQ(a.at(a.start + 420ms).x, 100);
  EXPECT_NEAR(a.at(a.start + 147ms).opacity, 0.946, 0.001);
  EXPECT_EQ(a.at(a.start - 1s), a.from);
  // With only a target set, the frame is the target at once, and its zero width and height come
  // out as 1.
  Anim zero;
  zero.to = {5, 5, 0, 0, 1};
  EXPECT_EQ(zero.at(engine::Instant{}), (Frame{5, 5, 1, 1, 1}));
}

TEST(Anim, EntranceAndExitFrames) {
  engine::Ui u;
  u.corner = "top-right";
  u.work_area = {0, 20, 1920, 1080};  // below a 20-point menu bar
  engine::CardWin w;
  w.height = 79;
  w.appearing = true;
  u.windows[1] = w;
  u.order = {1};
  const engine::Instant now = engine::Instant{} + 1h;
  u.relayout(now);
  const auto& anim = u.windows[1].anim;
  // The entrance starts at 0.96 of the final size, 326.4 by 75.84. Its x is 1560 plus 6.8, half
  // the lost width, plus a 60-point shift; its y is 40 plus the 3.16 of lost height.
  EXPECT_NEAR(anim.from.x, 1626.8, 1e-9);
  EXPECT_NEAR(anim.from.y, 43.16, 1e-9);
  EXPECT_NEAR(anim.from.width, 326.4, 1e-9);
  EXPECT_NEAR(anim.from.height, 75.84, 1e-9);
  EXPECT_EQ(anim.to, (engine::Frame{1560, 40, 340, 79, 1}));

  engine::CardWin& c = u.windows[1];
  c.anim.from = c.anim.to;  // settled at its target
  engine::exit(c, false, "top-right", u.motion, now, 1, 1);
  auto end = c.anim.at(now + 336ms);
  // The exit ends at 1560 + 6.8 + 40, a shorter shift than the entrance's 60. The card is already
  // fully transparent at 252 ms, before the movement is checked at 336 ms.
  EXPECT_NEAR(end.x, 1606.8, 1e-9);
  EXPECT_NEAR(end.y, 43.16, 1e-9);
  EXPECT_EQ(c.anim.at(now + 252ms).opacity, 0);
  c.anim.from = c.anim.to = {1560, 40, 340, 79, 1};
  engine::exit(c, true, "top-left", u.motion, now, -1, 1);
  // This exit goes 420 points to the left and keeps the full width, without the shrink seen on
  // entrance.
  EXPECT_EQ(c.anim.to.x, 1560 - 420);
  EXPECT_EQ(c.anim.to.width, 340);
}

}  // namespace
}  // namespace toast
