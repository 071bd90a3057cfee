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
  // The shortcut the menu shows on item `text`, as GTK names it ("" for none).
  std::string shown(const std::string& text) {
    std::string found;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
      if (GTK_IS_MENU_ITEM(w)) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
        if (GTK_IS_ACCEL_LABEL(label) && text == gtk_label_get_text(GTK_LABEL(label))) {
          guint key = 0;
          GdkModifierType mods{};
          gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
          char* name = gtk_accelerator_name(key, mods);
          found = key ? name : "";
          g_free(name);
        }
        if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) walk(sub);
      }
      if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c; c = c->next) walk(GTK_WIDGET(c->data));
        g_list_free(children);
      }
    };
    walk(GTK_WIDGET(framework::native::window(*app_, "main")));
    return found;
  }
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

// While the page's focus is in an element marked data-shell-keys, Control
// with a key and the function keys go to the page and the items take their
// shell form; once the focus leaves it the window's own shortcuts act again.
TEST_F(Menus, AShellViewKeepsControlAndTheFunctionKeysAndTheItemsTakeTheirShellKeys) {
  app_->set_menu({menu::Item::submenu(
      "File", {menu::Item::item("ombrel-reload", "Reload", "CmdOrCtrl+R").in_shell("CmdOrCtrl+Shift+R"),
               menu::Item::item("ombrel-close", "Close", "CmdOrCtrl+W"),
               menu::Item::item("ombrel-full", "Full", "F11").in_shell("CmdOrCtrl+Shift+F11"),
               menu::Item::item("ombrel-help", "Help", "F1")})});
  ASSERT_TRUE(app_->create_window({.label = "main", .title = "Main"}, page("main")));
  ASSERT_TRUE(pump_until([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(framework::native::window(*app_, "main")));
  }));
  ASSERT_TRUE(saw("main", "labels main/main"));
  auto xid = std::to_string(framework::native::x_window(*app_, "main"));
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + xid).c_str()), 0);
  ASSERT_TRUE(
      pump_until([&] { return gtk_window_is_active(framework::native::window(*app_, "main")); }));
  eval("main", R"JS((() => {
    window.keys = [];
    const shell = document.createElement('textarea');
    shell.dataset.shellKeys = '';
    const other = document.createElement('input');
    document.body.append(shell, other);
    shell.addEventListener('keydown', (e) => {
      if (e.key === 'Control' || e.key === 'Shift') return;
      window.keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.key.toLowerCase());
      e.preventDefault();
    });
    window.other = other;
    shell.focus();
    return true;
  })())JS");
  ASSERT_TRUE(pump_until([&] { return shown("Reload") == "<Primary><Shift>r"; })) << shown("Reload");
  EXPECT_EQ(shown("Close"), "");
  EXPECT_EQ(shown("Full"), "<Primary><Shift>F11");
  EXPECT_EQ(shown("Help"), "");
  auto keys = [&] { return eval("main", "window.keys.join(' ')"); };
  // F10, GTK's key for the menu bar, is the page's too; Control+Shift+F10
  // opens the menu bar there, and Escape gives the keys back to the page.
  GtkWidget* bar = nullptr;
  std::function<void(GtkWidget*)> find_bar = [&](GtkWidget* w) {
    if (GTK_IS_MENU_BAR(w)) bar = w;
    if (!bar && GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* c = children; c; c = c->next) find_bar(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  find_bar(GTK_WIDGET(framework::native::window(*app_, "main")));
  ASSERT_TRUE(bar);
  for (const char* k : {"ctrl+r", "ctrl+w", "ctrl+shift+r", "F11", "F1", "F10", "ctrl+shift+F11"})
    ASSERT_EQ(std::system(("xdotool key " + std::string(k)).c_str()), 0) << k;
  ASSERT_TRUE(pump_until([&] { return chosen_.size() >= 2; }));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"ombrel-reload", "ombrel-full"}));
  EXPECT_TRUE(pump_until([&] { return keys() == "\"ctrl+r ctrl+w f11 f1 f10\""; })) << keys();
  EXPECT_FALSE(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)));
  ASSERT_EQ(std::system("xdotool key ctrl+shift+F10"), 0);
  EXPECT_TRUE(pump_until([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)); }));
  ASSERT_EQ(std::system("xdotool key Escape"), 0);
  ASSERT_TRUE(pump_until([&] { return !gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)); }));
  ASSERT_EQ(std::system("xdotool key F2"), 0);
  EXPECT_TRUE(pump_until([&] { return keys() == "\"ctrl+r ctrl+w f11 f1 f10 f2\""; })) << keys();

  // Out of the shell view: Control with the key is the menu's again.
  eval("main", "window.other.focus(), true");
  ASSERT_TRUE(pump_until([&] { return shown("Reload") == "<Primary>r"; })) << shown("Reload");
  EXPECT_EQ(shown("Close"), "<Primary>w");
  chosen_.clear();
  ASSERT_EQ(std::system("xdotool key ctrl+w"), 0);
  ASSERT_TRUE(pump_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, (std::vector<std::string>{"ombrel-close"}));
}

// WebKitGTK runs a text view's key bindings over each key press, and those
// move the window's focus on Control+Tab and Control+Shift+Tab: the keys go
// to the page and its focus stays, with the main view and a second one in
// the window; Shift+Tab reaches it as Tab with Shift. An element that turns
// into a shell view under the focus gives the window its shell keys.
TEST_F(Menus, ControlTabAndShiftTabStayWithThePageAndItsFocus) {
  app_->set_menu({menu::Item::submenu(
      "File", {menu::Item::item("ombrel-reload", "Reload", "CmdOrCtrl+R").in_shell("CmdOrCtrl+Shift+R")})});
  ASSERT_TRUE(app_->create_window({.label = "main", .title = "Main"}, page("main")));
  ASSERT_TRUE(saw("main", "labels main/main"));
  ASSERT_TRUE(app_->add_webview("main", page("side", framework::Rect{{0, 0}, {200, 200}})));
  ASSERT_TRUE(saw("side", "labels main/side"));
  auto xid = std::to_string(framework::native::x_window(*app_, "main"));
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + xid).c_str()), 0);
  ASSERT_TRUE(
      pump_until([&] { return gtk_window_is_active(framework::native::window(*app_, "main")); }));
  ASSERT_TRUE(app_->webview("side")->focus());
  eval("side", R"JS((() => {
    window.keys = [];
    const term = document.createElement('textarea');
    document.body.append(term);
    term.addEventListener('keydown', (e) => {
      if (e.key === 'Control' || e.key === 'Shift') return;
      window.keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.key.toLowerCase());
      e.preventDefault();
    });
    window.term = term;
    term.focus();
    return true;
  })())JS");
  auto keys = [&] { return eval("side", "window.keys.join(' ')"); };
  for (const char* k : {"ctrl+Tab", "a", "ctrl+shift+Tab", "b", "shift+Tab", "c"})
    ASSERT_EQ(std::system(("xdotool key " + std::string(k)).c_str()), 0) << k;
  EXPECT_TRUE(pump_until([&] { return keys() == "\"ctrl+tab a ctrl+shift+tab b shift+tab c\""; }))
      << keys();
  GtkWidget* focus = gtk_window_get_focus(framework::native::window(*app_, "main"));
  EXPECT_EQ(focus, GTK_WIDGET(framework::native::webview(*app_, "side")));
  EXPECT_EQ(eval("side", "document.activeElement === window.term"), "true");

  EXPECT_EQ(shown("Reload"), "<Primary>r");
  eval("side", "window.term.dataset.shellKeys = '', true");
  EXPECT_TRUE(pump_until([&] { return shown("Reload") == "<Primary><Shift>r"; })) << shown("Reload");
}

// A shell view that goes, with its page, gives the window its own keys back.
TEST_F(Menus, ClosingTheShellViewsPageGivesTheWindowItsKeysBack) {
  app_->set_menu({menu::Item::submenu(
      "File", {menu::Item::item("ombrel-reload", "Reload", "CmdOrCtrl+R").in_shell("CmdOrCtrl+Shift+R")})});
  ASSERT_TRUE(app_->create_window({.label = "main", .title = "Main"}, page("main")));
  ASSERT_TRUE(saw("main", "labels main/main"));
  ASSERT_TRUE(app_->add_webview("main", page("side", framework::Rect{{0, 0}, {200, 200}})));
  ASSERT_TRUE(saw("side", "labels main/side"));
  auto xid = std::to_string(framework::native::x_window(*app_, "main"));
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + xid).c_str()), 0);
  ASSERT_TRUE(app_->webview("side")->focus());
  eval("side", R"JS((() => {
    const shell = document.createElement('textarea');
    shell.dataset.shellKeys = '';
    document.body.append(shell);
    shell.focus();
    return true;
  })())JS");
  ASSERT_TRUE(pump_until([&] { return shown("Reload") == "<Primary><Shift>r"; })) << shown("Reload");
  ASSERT_TRUE(app_->close_webview("side"));
  EXPECT_EQ(shown("Reload"), "<Primary>r");
}

// Items whose keys the page takes show them and leave them to the page, in a
// shell view and outside it; choosing Paste from the menu pastes in the web
// view with the window's focus, not the window's first one.
TEST_F(Menus, ShownOnlyKeysStayWithThePageAndPasteActsInTheFocusedView) {
  using P = menu::Predefined;
  app_->set_menu(
      {menu::Item::submenu("Edit", {menu::Item::predefined_item(P::Copy, "Copy", "CmdOrCtrl+C")
                                        .in_shell("CmdOrCtrl+Shift+C")
                                        .shown_only(),
                                    menu::Item::predefined_item(P::Paste, "Paste", "CmdOrCtrl+V")
                                        .in_shell("CmdOrCtrl+Shift+V")
                                        .shown_only()})});
  ASSERT_TRUE(app_->create_window({.label = "main", .title = "Main"}, page("main")));
  ASSERT_TRUE(saw("main", "labels main/main"));
  ASSERT_TRUE(app_->add_webview("main", page("side", framework::Rect{{0, 0}, {200, 200}})));
  ASSERT_TRUE(saw("side", "labels main/side"));
  auto xid = std::to_string(framework::native::x_window(*app_, "main"));
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + xid).c_str()), 0);
  ASSERT_TRUE(
      pump_until([&] { return gtk_window_is_active(framework::native::window(*app_, "main")); }));
  // Each page notes its keys and its pastes; the side view's shell has the focus.
  const char* record = R"JS((() => {
    window.keys = [];
    const shell = document.createElement('textarea');
    shell.dataset.shellKeys = '';
    const other = document.createElement('input');
    document.body.append(shell, other);
    for (const el of [shell, other]) {
      el.addEventListener('keydown', (e) => {
        if (e.key === 'Control' || e.key === 'Shift') return;
        window.keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.key.toLowerCase());
        e.preventDefault();
      });
      el.addEventListener('paste', (e) => {
        window.keys.push('paste:' + e.clipboardData.getData('text/plain'));
        e.preventDefault();
      });
    }
    window.shell = shell;
    window.other = other;
    return true;
  })())JS";
  eval("main", record);
  eval("side", record);
  ASSERT_TRUE(app_->webview("side")->focus());
  eval("side", "window.shell.focus(), true");
  ASSERT_TRUE(pump_until([&] { return shown("Paste") == "<Primary><Shift>v"; })) << shown("Paste");
  EXPECT_EQ(shown("Copy"), "<Primary><Shift>c");
  auto keys = [&](const char* label) { return eval(label, "window.keys.join(' ')"); };
  for (const char* k : {"ctrl+shift+c", "ctrl+shift+v", "ctrl+c", "ctrl+v"})
    ASSERT_EQ(std::system(("xdotool key " + std::string(k)).c_str()), 0) << k;
  EXPECT_TRUE(pump_until([&] {
    return keys("side") == "\"ctrl+shift+c ctrl+shift+v ctrl+c ctrl+v\"";
  })) << keys("side");
  eval("side", "window.keys = [], window.other.focus(), true");
  ASSERT_TRUE(pump_until([&] { return shown("Paste") == "<Primary>v"; })) << shown("Paste");
  EXPECT_EQ(shown("Copy"), "<Primary>c");
  for (const char* k : {"ctrl+c", "ctrl+v"})
    ASSERT_EQ(std::system(("xdotool key " + std::string(k)).c_str()), 0) << k;
  EXPECT_TRUE(pump_until([&] { return keys("side") == "\"ctrl+c ctrl+v\""; })) << keys("side");

  // Paste chosen from the menu, with the side view's shell focused.
  eval("side", "window.keys = [], window.shell.focus(), true");
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "from the menu", -1);
  GtkWidget* paste = nullptr;
  std::function<void(GtkWidget*)> find = [&](GtkWidget* w) {
    if (GTK_IS_MENU_ITEM(w)) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
      if (GTK_IS_LABEL(label) && std::string(gtk_label_get_text(GTK_LABEL(label))) == "Paste")
        paste = w;
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) find(sub);
    }
    if (GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* c = children; c; c = c->next) find(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  find(GTK_WIDGET(framework::native::window(*app_, "main")));
  ASSERT_TRUE(paste);
  gtk_menu_item_activate(GTK_MENU_ITEM(paste));
  EXPECT_TRUE(pump_until([&] { return keys("side") == "\"paste:from the menu\""; }))
      << keys("side");
  EXPECT_EQ(keys("main"), "\"\"");
}

}  // namespace
}  // namespace framework_test
