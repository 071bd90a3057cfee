// The parts kept around holes and the hit test, by table; and the shapes a
// real web view in a real window takes.
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "config/context.h"
#include "cut/cut.h"
#include "embedded/embedded.h"
#include "framework/app.h"
#include "framework/native.h"
#include "platform/appkit/run_loop.h"

namespace {

using cut::Rect;
using nlohmann::json;
using namespace std::chrono_literals;

// The plain sum is the covered area only because the parts never overlap; an overlap would show as
// too large a figure.
double area(const std::vector<Rect>& parts) {
  double a = 0;
  for (const auto& p : parts) a += p.width * p.height;
  return a;
}

// The counts are grid cells less those in a hole. One hole in the middle makes 3 by 3 cells less
// 1, so 8. Two holes sharing the edge at x 30 make 4 columns (0, 10, 30, 50, 100) by 3 rows, less
// 2, so 10. The hole of zero width still splits the grid into 2 by 3 cells but covers none of
// them, so the whole area stays.
TEST(KeptParts, ByTable) {
  struct Row {
    const char* what;
    std::vector<Rect> holes;
    std::size_t parts;
    double kept_area;
  } rows[] = {
      {"no holes", {}, 1, 10000},
      {"one hole in the middle", {{40, 40, 20, 20}}, 8, 10000 - 400},
      {"a hole past the edge is clamped", {{-50, -50, 100, 100}}, 3, 10000 - 2500},
      {"two holes sharing an edge", {{10, 10, 20, 20}, {30, 10, 20, 20}}, 10, 10000 - 800},
      {"a hole of zero width", {{50, 10, 0, 20}}, 6, 10000},
      {"a hole covering everything", {{0, 0, 100, 100}}, 0, 0},
  };
  for (const auto& r : rows) {
    auto parts = cut::kept_parts(r.holes, 100, 100);
    EXPECT_EQ(parts.size(), r.parts) << r.what;
    EXPECT_DOUBLE_EQ(area(parts), r.kept_area) << r.what;
    for (const auto& p : parts) {
      EXPECT_GE(p.x, 0) << r.what;
      EXPECT_GE(p.y, 0) << r.what;
      EXPECT_LE(p.x + p.width, 100) << r.what;
      EXPECT_LE(p.y + p.height, 100) << r.what;
      EXPECT_FALSE(cut::in_hole(r.holes, p.x + p.width / 2, p.y + p.height / 2)) << r.what;
    }
  }
  // By column: x intervals outermost, y inner.
  EXPECT_EQ(cut::kept_parts({{40, 40, 20, 20}}, 100, 100).front(), (Rect{0, 0, 40, 40}));
  // The second cell is the next one down in the first column, level with the hole: y from 40 to
  // 60.
  EXPECT_EQ(cut::kept_parts({{40, 40, 20, 20}}, 100, 100)[1], (Rect{0, 40, 40, 20}));
}

TEST(HitTest, EdgesByTable) {
  // The second hole has no width, so no x is both at least 50 and below 50, and even its own edge
  // point (50, 55) is outside.
  std::vector<Rect> holes{{10, 10, 20, 20}, {50, 50, 0, 10}};
  struct Row {
    double x, y;
    bool in;
  } rows[] = {{10, 10, true}, {29.9, 29.9, true}, {30, 20, false}, {20, 30, false},
              {9.9, 20, false}, {50, 55, false}, {20, 20, true}};
  for (const auto& r : rows) EXPECT_EQ(cut::in_hole(holes, r.x, r.y), r.in) << r.x << "," << r.y;
}

// Builds an app with a window "main" and a second web view "over" laid on it for each test. GTK is
// started once for the suite, and without a display the suite fails there.
struct RealView : ::testing::Test {
  std::shared_ptr<framework::App> handle;
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override {
    auto context = config::build_context(std::make_shared<embedded::Table>(embedded::pages()));
    ASSERT_TRUE(context) << context.error();
    auto built = framework::App::build(std::move(*context), framework::Hooks{});
    ASSERT_TRUE(built) << built.error();
    handle = *built;
    handle->attach_for_tests();
    ASSERT_TRUE(handle->create_window({.label = "main", .title = "Ombrel", .size = {800, 600}},
                                      {.label = "main", .url = framework::App::page_url("index.html")}));
    ASSERT_TRUE(handle->add_webview(
        "main", {.label = "over", .url = framework::App::page_url("term.html"),
                 .bounds = framework::Rect{{20, 0}, {300, 200}}}));
    pump(300ms);
  }
  void TearDown() override {
    // The recorded holes outlive the app, as they are kept by label for the whole process; left in
    // place, they would still be there for the next test's "over".
    cut::apply(*handle, "over", {});
    (void)handle->close_webview("over");
    pump(100ms);
    handle.reset();
  }
  // Keeps turning the run loop until the time is up instead of sleeping, so that pending window
  // events are handled meanwhile.
  static void pump(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) appkit::run_once(false);
  }
};

TEST_F(RealView, HolesShapeTheViewAndNoneGiveItBack) {
  EXPECT_EQ(cut::report_here(*handle, "nothing"), json(nullptr));
  // The hole spans x 0 to 10 and y 10 to 30. The report probes its centre (5, 20), which must
  // miss, and the fixed point (2, 2) above it, which must hit.
  cut::apply(*handle, "over", {{0, 10, 10, 20}});
  EXPECT_EQ(cut::holes_of("over"), (std::vector<Rect>{{0, 10, 10, 20}}));
  auto r = cut::report_here(*handle, "over");
  EXPECT_EQ(r["holes"], 1);
  EXPECT_EQ(r["masked"], true) << r;
  EXPECT_EQ(r["hitInHole"], false);
  EXPECT_EQ(r["hitClear"], true);
  EXPECT_EQ(r["shapeRead"], true) << r;
  EXPECT_TRUE(r["class"].is_string());
  // The holes reach the view's own window.
  GtkWidget* w = GTK_WIDGET(framework::native::webview(*handle, "over"));
  ASSERT_TRUE(gtk_widget_get_has_window(w));

  cut::apply(*handle, "over", {});
  r = cut::report_here(*handle, "over");
  EXPECT_EQ(r["holes"], 0);
  EXPECT_EQ(r["masked"], false);
  // With no hole left there is no centre to probe, so the figure is null and not false.
  EXPECT_EQ(r["hitInHole"], json(nullptr));
  EXPECT_EQ(cut::holes_of("over"), std::vector<Rect>{});
}

// The hit figures are the window system's: a shape taken off the window
// behind the cut's back shows as a hole that is hit.
TEST_F(RealView, TheReportReadsTheShapeTheWindowCarries) {
  cut::apply(*handle, "over", {{0, 10, 10, 20}});
  EXPECT_EQ(cut::report_here(*handle, "over")["hitInHole"], false);
  GtkWidget* w = GTK_WIDGET(framework::native::webview(*handle, "over"));
  // Only the input shape goes; the recorded hole stays. The count therefore remains 1 while the
  // centre (5, 20) is hit again.
  gtk_widget_input_shape_combine_region(w, nullptr);
  auto r = cut::report_here(*handle, "over");
  EXPECT_EQ(r["holes"], 1);
  EXPECT_EQ(r["hitInHole"], true) << r;
  EXPECT_EQ(r["hitClear"], true) << r;
}

}  // namespace
