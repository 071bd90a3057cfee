// Tray icons on a real indicator: the model reads back what was set from any
// thread, menu choices reach the icon's handler, and the registry keeps one
// icon per id.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <thread>

#include "app_fixture.h"
#include "framework/tray.h"

namespace {

using namespace std::chrono_literals;
using framework::menu::Item;
namespace tray = framework::tray;

// The fill is RGBA, so 0x000000ff is opaque black. The string is built with the length because PNG
// data holds zero bytes, and both the buffer and the pixbuf are released here.
std::string png_of(int size) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, 0x000000ff);
  gchar* bytes = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &length, "png", nullptr, nullptr));
  std::string png(bytes, length);
  g_free(bytes);
  g_object_unref(pixbuf);
  return png;
}

class TrayTest : public framework_test::AppTest {};

TEST_F(TrayTest, TheModelShowsWhatWasSetAndChoicesReachTheHandler) {
  std::vector<std::string> chosen;
  ASSERT_TRUE(tray::create(*app_, {.id = "tray-a",
                                   .tooltip = "Tester",
                                   .menu = {Item::item("open", "Open"),
                                            Item::item("state", "Idle", "", false),
                                            Item::submenu("More", {Item::check("x", "X", true)})},
                                   .png = png_of(96),
                                   .template_image = true,
                                   .on_menu = [&](const std::string& id) { chosen.push_back(id); }}));
  auto icon = tray::Icon::find("tray-a");
  ASSERT_TRUE(icon);
  auto model = icon->model();
  EXPECT_TRUE(model.has_image);
  EXPECT_TRUE(model.template_image);
  EXPECT_EQ(model.tooltip, "Tester");
  EXPECT_FALSE(model.title);
  // Only top-level entries count: the submenu is one of the three, and its check item is not
  // counted.
  EXPECT_EQ(model.menu.size(), 3u);

  // `choose` tells whether the icon has an enabled item of that id. The handler has run by the
  // time it returns, since `chosen` is compared below without pumping the loop.
  EXPECT_TRUE(tray::choose("tray-a", "open"));
  EXPECT_TRUE(tray::choose("tray-a", "x"));       // inside a submenu
  EXPECT_FALSE(tray::choose("tray-a", "state"));  // disabled: a plain line
  EXPECT_FALSE(tray::choose("tray-a", "gone"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "x"}));

  // The model is read right after the join, with no turn of the loop between, so the setters must
  // change it on the calling thread; the native icon follows later on the loop.
  std::thread([&] {
    icon->set_menu({Item::item("quit", "Quit")});
    icon->set_tooltip("Tester: 3 need you");
    icon->set_title("3");
  }).join();
  model = icon->model();
  EXPECT_EQ(model.menu, (framework::menu::Menu{Item::item("quit", "Quit")}));
  EXPECT_EQ(model.tooltip, "Tester: 3 need you");
  EXPECT_EQ(model.title, "3");
  icon->set_title(std::nullopt);
  icon->set_visible(false);
  EXPECT_FALSE(icon->model().title);
  EXPECT_FALSE(icon->model().visible);
  // The condition never holds, so the loop runs for the full 200 ms and the false result is
  // expected.
  pump_until([] { return false; }, 200ms);  // the native icon takes the queued settings
  // The choice finds the replaced menu, and hiding the icon does not stop it from being answered.
  EXPECT_TRUE(tray::choose("tray-a", "quit"));
}

TEST_F(TrayTest, OneIconPerIdAndAnUndecodableImageLeavesItWithout) {
  EXPECT_FALSE(tray::Icon::find("tray-b"));
  // Bytes that do not decode do not fail the creation: the icon is registered and its model merely
  // reports no image.
  ASSERT_TRUE(tray::create(*app_, {.id = "tray-b", .tooltip = "T", .png = "not a png"}));
  EXPECT_FALSE(tray::Icon::find("tray-b")->model().has_image);
  // The id alone decides: a second icon is refused with an error even though its other settings
  // differ.
  auto again = tray::create(*app_, {.id = "tray-b"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "There is a tray icon \"tray-b\" already.");
}

}  // namespace
