// The tray icon: made once at set-up, refreshed whole after every change.
#include <string_view>

#include "framework/app.h"
#include "framework/tray.h"
#include "tray/tray.h"

namespace tray {

extern const std::string_view kIconPng;

void install(const app::Shared& app) {
  std::weak_ptr<app::App> weak = app;
  // Every change of what the tray shows, told by the record, rebuilds it.
  app->on_status_changed([weak] {
    if (auto a = weak.lock()) refresh(a);
  });
  const auto& handle = app->handle();
  if (!handle) return;
  auto items = menu(read(*app));
  auto made = framework::tray::create(
      *handle, {.id = kId,
                .tooltip = kProduct,
                .menu = std::move(items),
                .png = std::string(kIconPng),
                .template_image = true,
                .menu_on_left_click = true,
                .on_menu = [weak](const std::string& id) {
                  if (auto a = weak.lock()) clicked(a, id);
                }});
  if (!made) app->log("tray: " + made.error());
}

void refresh(const app::Shared& app) {
  auto icon = framework::tray::Icon::find(kId);
  if (!icon) return;
  icon->set_menu(menu(read(*app)));
  auto [tooltip, title] =
      face(app->count.load(), app->helper_state(), app->prefs().load().keep_service);
  icon->set_tooltip(std::move(tooltip));
  icon->set_title(std::move(title));
}

}  // namespace tray
