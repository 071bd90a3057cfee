// The app menu as a menu bar of a real window: a shortcut typed on the
// keyboard (xdotool, through the X server) chooses its item.
#include <cstdlib>

#include "app_fixture.h"
#include "framework/native.h"

namespace framework_test {
namespace {

namespace menu = framework::menu;

class Menus : public AppTest {
 protected:
  void add_hooks(framework::Hooks& hooks) override {
    hooks.menu_event = [this](framework::App&, const std::string& id) { chosen_.push_back(id); };
  }
  std::vector<std::string> chosen_;
};

TEST_F(Menus, AShortcutChoosesItsItem) {
  app_->set_menu({menu::Item::submenu(
      "File", {menu::Item::item("ombrel-new-tab", "New Tab", "CmdOrCtrl+T"),
               menu::Item::item("ombrel-off", "Never", "CmdOrCtrl+J", /*enabled=*/false),
               menu::Item::item("ombrel-find", "Find", "CmdOrCtrl+Shift+F")})});
  ASSERT_TRUE(app_->create_window({.label = "main", .title = "Main"}, page("main")));
  ASSERT_TRUE(pump_until([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(framework::native::window(*app_, "main")));
  }));
  ASSERT_TRUE(saw("main", "labels main/main"));
  auto xid = std::to_string(framework::native::x_window(*app_, "main"));
  // The window takes the keyboard's focus, and GTK knows it, before the keys.
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + xid).c_str()), 0);
  ASSERT_TRUE(
      pump_until([&] { return gtk_window_is_active(framework::native::window(*app_, "main")); }));
  // The disabled item's shortcut goes first: had it fired, it would come
  // before the others, which arrive in order.
  for (const char* keys : {"ctrl+j", "ctrl+t", "ctrl+shift+f"})
    ASSERT_EQ(std::system(("xdotool key " + std::string(keys)).c_str()), 0) << keys;
  ASSERT_TRUE(pump_until([&] { return chosen_.size() >= 2; }));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"ombrel-new-tab", "ombrel-find"}));
}

}  // namespace
}  // namespace framework_test
