// The app menu as a GTK menu bar in every window, with its shortcuts in the
// window's accelerator group: the shell views' ones while the window's focus
// is in one, so Control with a key reaches the shell there. Choosing an item hands its id to the menu
// hook; predefined items act on the focused window here.
#include <webkit2/webkit2.h>

#include "framework/detail/records.h"

namespace framework {

namespace {

struct Chosen {
  std::weak_ptr<App> app;
  menu::Item item;
};

GdkModifierType modifiers(const menu::Accelerator& a) {
  int m = 0;
  if (a.control) m |= GDK_CONTROL_MASK;
  if (a.shift) m |= GDK_SHIFT_MASK;
  if (a.alt) m |= GDK_MOD1_MASK;
  if (a.super) m |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(m);
}

guint keyval(const std::string& key) {
  if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<unsigned char>(key[0]));
  return gdk_keyval_from_name(key.c_str());
}

}  // namespace

void App::menu_chosen(const menu::Item& item) {
  if (!item.predefined) {
    if (hooks_.menu_event && !item.id.empty()) hooks_.menu_event(*this, item.id);
    return;
  }
  using P = menu::Predefined;
  WindowRecord* focused = nullptr;
  for (auto& [label, w] : records_->windows)
    if (w->window.inner().ns_window()->is_key_window()) focused = w.get();
  // An editing command acts in the window's web view that has the focus
  // (the terminal the person is in, not the window's first view).
  auto edit = [&](const char* command) {
    if (!focused) return;
    GtkWidget* focus = gtk_window_get_focus(focused->window.inner().ns_window()->gtk());
    WebKitWebView* first = nullptr;
    for (auto& [label, v] : records_->webviews) {
      if (v->window_label != focused->label || !v->view) continue;
      WebKitWebView* view = v->view->webview();
      if (focus && (focus == GTK_WIDGET(view) || gtk_widget_is_ancestor(focus, GTK_WIDGET(view)))) {
        webkit_web_view_execute_editing_command(view, command);
        return;
      }
      if (!first) first = view;
    }
    if (first) webkit_web_view_execute_editing_command(first, command);
  };
  switch (*item.predefined) {
    case P::Quit:
      exit(0);
      break;
    case P::Hide:
      for (auto& [label, w] : records_->windows) w->window.inner().set_visible(false);
      break;
    case P::About:
      gtk_show_about_dialog(nullptr, "program-name", context_.package.name.c_str(), "version",
                            context_.package.version.c_str(), nullptr);
      break;
    case P::CloseWindow:
      if (focused) (void)Window(weak_from_this(), focused->label).close();
      break;
    case P::Minimize:
      if (focused) focused->window.inner().set_minimized(true);
      break;
    case P::Maximize:
      if (focused) focused->window.inner().set_maximized(!focused->window.inner().is_zoomed());
      break;
    case P::Fullscreen:
      if (focused) {
        auto& u = focused->window.inner();
        u.set_fullscreen(u.fullscreen() ? std::nullopt
                                        : std::optional<tessin::window::Fullscreen>(
                                              tessin::window::Fullscreen{}));
      }
      break;
    case P::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case P::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case P::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case P::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case P::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case P::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
  }
}

namespace {

bool same_key(const menu::Accelerator& a, guint key, GdkModifierType mods) {
  return keyval(a.key) && gdk_keyval_to_lower(keyval(a.key)) == gdk_keyval_to_lower(key) &&
         modifiers(a) == mods;
}

// While a shell view has the focus, an item's shell shortcut chooses it, the
// shell's menu-bar key opens the menu bar, and every other key with Control
// and every function key go to the page before the accelerators see them.
gboolean shell_key(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  const auto& keys = **static_cast<std::shared_ptr<WindowRecord::Keys>*>(data);
  if (!keys.shell) return FALSE;
  const auto mods =
      static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  for (const auto& s : keys.shortcuts) {
    if (s.item.label_only) continue;
    auto shell = menu::parse_accelerator(menu::acting_accelerator(s.item, true));
    if (shell && same_key(*shell, event->keyval, mods)) {
      if (gtk_widget_is_sensitive(s.widget)) gtk_widget_activate(s.widget);
      return TRUE;
    }
  }
  if (auto bar = menu::parse_accelerator(menu::kShellMenuBarKey);
      keys.menubar && bar && same_key(*bar, event->keyval, mods)) {
    gtk_menu_shell_select_first(GTK_MENU_SHELL(keys.menubar), FALSE);
    return TRUE;
  }
  // Neither the menu's shortcuts on Control or a function key, GTK's
  // menu-bar key (F10) nor the window's own bindings take the key from the page.
  const bool function = event->keyval >= GDK_KEY_F1 && event->keyval <= GDK_KEY_F12;
  if (!(mods & GDK_CONTROL_MASK) && !function) return FALSE;
  gtk_window_propagate_key_event(GTK_WINDOW(widget), event);
  return TRUE;
}

}  // namespace

void show_shortcuts(WindowRecord& window) {
  if (!window.keys) return;
  for (const auto& s : window.keys->shortcuts) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(s.widget));
    if (!GTK_IS_ACCEL_LABEL(label)) continue;
    auto a = menu::parse_accelerator(menu::acting_accelerator(s.item, window.keys->shell));
    if (a && keyval(a->key))
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), gdk_keyval_to_lower(keyval(a->key)),
                                modifiers(*a));
    else
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), 0, GdkModifierType{});
  }
}

GtkWidget* build_menu_item(App& app, WindowRecord& window, const menu::Item& item) {
  using K = menu::Kind;
  if (item.kind == K::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = item.kind == K::Check ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                            : gtk_menu_item_new_with_label(item.text.c_str());
  if (item.kind == K::Check)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.kind == K::Submenu) {
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), window.accel);
    for (const auto& child : item.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_menu_item(app, window, child));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
    return widget;
  }
  auto* chosen = new Chosen{app.weak_from_this(), item};
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* c = static_cast<Chosen*>(data);
        if (auto app = c->app.lock()) app->menu_chosen(c->item);
      }),
      chosen, [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags{});
  if (!item.accelerator.empty()) {
    window.keys->shortcuts.push_back({widget, item});
    if (auto a = menu::parse_accelerator(item.accelerator); a && keyval(a->key) && !item.label_only)
      gtk_widget_add_accelerator(widget, "activate", window.accel, keyval(a->key), modifiers(*a),
                                 GTK_ACCEL_VISIBLE);
  }
  return widget;
}

void show_menu_bar(App& app, WindowRecord& window, const menu::Menu& menu) {
  if (window.menubar) gtk_widget_destroy(window.menubar);
  window.menubar = nullptr;
  // A fresh accelerator group, so the old menu's shortcuts go with it.
  GtkWindow* gtk = window.window.inner().ns_window()->gtk();
  if (window.accel) gtk_window_remove_accel_group(gtk, window.accel);
  window.accel = gtk_accel_group_new();
  gtk_window_add_accel_group(gtk, window.accel);
  g_object_unref(window.accel);
  if (!window.keys) {
    window.keys = std::make_shared<WindowRecord::Keys>();
    g_signal_connect_data(
        gtk, "key-press-event", G_CALLBACK(shell_key),
        new std::shared_ptr<WindowRecord::Keys>(window.keys),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowRecord::Keys>*>(data); },
        GConnectFlags{});
  }
  window.keys->shortcuts.clear();
  window.keys->menubar = nullptr;
  if (menu.empty()) return;
  window.menubar = gtk_menu_bar_new();
  window.keys->menubar = window.menubar;
  for (const auto& item : menu)
    gtk_menu_shell_append(GTK_MENU_SHELL(window.menubar), build_menu_item(app, window, item));
  show_shortcuts(window);
  gtk_box_pack_start(GTK_BOX(window.box), window.menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(window.menubar);
}

menu::Menu App::default_menu() const {
  return menu::default_menu(context_.package.name);
}

void App::set_menu(menu::Menu menu) {
  std::weak_ptr<App> weak = weak_from_this();
  run_on_main([weak, menu = std::move(menu)]() mutable {
    auto app = weak.lock();
    if (!app) return;
    app->menu_ = std::move(menu);
    for (auto& [label, w] : app->records_->windows) show_menu_bar(*app, *w, app->menu_);
  });
}

}  // namespace framework
