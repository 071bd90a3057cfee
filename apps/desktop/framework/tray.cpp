// Tray icons through libayatana-appindicator3: the indicator carries the
// icon (a PNG file in a private folder, for the indicator takes icons by
// path), the title beside it (its label) and the tooltip (its title, which
// hosts show on hover); the menu is a GtkMenu built whole from the model.
#include "framework/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "base/file.h"
#include "base/session_bus.h"
#include "framework/app.h"

namespace framework::tray {

struct Icon::Entry {
  std::weak_ptr<App> app;
  std::mutex mu;
  Model model;
  std::function<void(const std::string&)> on_menu;
  // Loop's thread only.
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // the indicator's one menu, refilled in place
};

namespace {

std::mutex registry_mu;
std::map<std::string, std::shared_ptr<Icon::Entry>> registry;

struct Chosen {
  std::weak_ptr<Icon::Entry> entry;
  std::string id;
};

GtkWidget* build_item(const std::shared_ptr<Icon::Entry>& entry, const menu::Item& item) {
  using K = menu::Kind;
  if (item.kind == K::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = item.kind == K::Check ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                            : gtk_menu_item_new_with_label(item.text.c_str());
  if (item.kind == K::Check)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.kind == K::Submenu) {
    GtkWidget* sub = gtk_menu_new();
    for (const auto& child : item.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_item(entry, child));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
    return widget;
  }
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* c = static_cast<Chosen*>(data);
        auto e = c->entry.lock();
        if (e && e->on_menu) e->on_menu(c->id);
      }),
      new Chosen{entry, item.id}, [](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); },
      GConnectFlags{});
  return widget;
}

// The indicator is given its menu once: each time it is given one it
// registers itself with the desktop's tray again. Later menus replace the
// items of that one, which the tray follows.
void show_menu(const std::shared_ptr<Icon::Entry>& entry, const menu::Menu& items) {
  if (!entry->indicator) return;
  const bool first = !entry->menu;
  if (first) entry->menu = gtk_menu_new();
  GtkContainer* menu = GTK_CONTAINER(entry->menu);
  GList* old = gtk_container_get_children(menu);
  for (GList* at = old; at; at = at->next) gtk_widget_destroy(GTK_WIDGET(at->data));
  g_list_free(old);
  for (const auto& item : items)
    gtk_menu_shell_append(GTK_MENU_SHELL(entry->menu), build_item(entry, item));
  gtk_widget_show_all(entry->menu);
  if (first) app_indicator_set_menu(entry->indicator, GTK_MENU(entry->menu));  // it takes it
}

// Writes the PNG, when it decodes, to "<runtime folder>/<app>-tray/<id>.png"
// (the same place at every start, so runs leave nothing behind); the path,
// or none.
std::optional<std::string> image_file(const App& app, const std::string& id,
                                      const std::string& png) {
  if (png.empty()) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                    png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr) && gdk_pixbuf_loader_get_pixbuf(loader);
  g_object_unref(loader);
  if (!ok) return std::nullopt;
  auto folder =
      std::filesystem::path(g_get_user_runtime_dir()) / (app.package_info().name + "-tray");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto path = folder / (id + ".png");
  if (ec || !base::write_whole(path, png, 0600)) return std::nullopt;
  return path.string();
}

// Runs `job` with the native icon on the loop's thread.
void on_loop(const std::shared_ptr<Icon::Entry>& entry,
             std::function<void(Icon::Entry&)> job) {
  auto app = entry->app.lock();
  if (!app) return;
  app->run_on_main([entry, job = std::move(job)] { job(*entry); });
}

}  // namespace

std::optional<Icon> Icon::find(const std::string& id) {
  std::lock_guard lock(registry_mu);
  auto it = registry.find(id);
  if (it == registry.end()) return std::nullopt;
  return Icon(it->second);
}

void Icon::set_menu(menu::Menu items) const {
  {
    std::lock_guard lock(entry_->mu);
    entry_->model.menu = items;
  }
  on_loop(entry_, [items = std::move(items), weak = std::weak_ptr<Entry>(entry_)](Entry&) {
    if (auto e = weak.lock()) show_menu(e, items);
  });
}

void Icon::set_tooltip(std::string tooltip) const {
  {
    std::lock_guard lock(entry_->mu);
    entry_->model.tooltip = tooltip;
  }
  on_loop(entry_, [tooltip = std::move(tooltip)](Entry& e) {
    if (e.indicator) app_indicator_set_title(e.indicator, tooltip.c_str());
  });
}

void Icon::set_title(std::optional<std::string> title) const {
  {
    std::lock_guard lock(entry_->mu);
    entry_->model.title = title;
  }
  on_loop(entry_, [title = title.value_or("")](Entry& e) {
    if (e.indicator) app_indicator_set_label(e.indicator, title.c_str(), title.c_str());
  });
}

void Icon::set_visible(bool visible) const {
  {
    std::lock_guard lock(entry_->mu);
    entry_->model.visible = visible;
  }
  on_loop(entry_, [visible](Entry& e) {
    if (e.indicator)
      app_indicator_set_status(e.indicator, visible ? APP_INDICATOR_STATUS_ACTIVE
                                                    : APP_INDICATOR_STATUS_PASSIVE);
  });
}

Model Icon::model() const {
  std::lock_guard lock(entry_->mu);
  return entry_->model;
}

base::Status create(App& app, Options options) {
  auto entry = std::make_shared<Icon::Entry>();
  {
    std::lock_guard lock(registry_mu);
    if (registry.contains(options.id))
      return base::fail("There is a tray icon \"{}\" already.", options.id);
    registry[options.id] = entry;
  }
  entry->app = app.weak_from_this();
  entry->on_menu = std::move(options.on_menu);
  entry->model = Model{.id = options.id,
                       .tooltip = options.tooltip,
                       .menu = options.menu,
                       .template_image = options.template_image,
                       .menu_on_left_click = options.menu_on_left_click};
  auto image = image_file(app, options.id, options.png);
  entry->model.has_image = image.has_value();
  // The indicator speaks to the session bus; without one there is no host
  // to show it, and asking for the bus would try to launch one. The model
  // stands all the same.
  if (!base::session_bus_address()) return {};
  // An indicator must have an icon name; without an image it gets the
  // theme's plain application icon.
  entry->indicator = app_indicator_new(options.id.c_str(),
                                       image ? image->c_str() : "application-x-executable",
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(entry->indicator, options.tooltip.c_str());
  app_indicator_set_status(entry->indicator, APP_INDICATOR_STATUS_ACTIVE);
  show_menu(entry, options.menu);
  return {};
}

bool choose(const std::string& icon_id, const std::string& item_id) {
  auto icon = Icon::find(icon_id);
  if (!icon) return false;
  auto model = icon->model();
  const menu::Item* item = menu::find(model.menu, item_id);
  if (!item || !item->enabled || item->kind == menu::Kind::Submenu) return false;
  std::shared_ptr<Icon::Entry> entry;
  {
    std::lock_guard lock(registry_mu);
    entry = registry[icon_id];
  }
  if (entry->on_menu) entry->on_menu(item_id);
  return true;
}

}  // namespace framework::tray
