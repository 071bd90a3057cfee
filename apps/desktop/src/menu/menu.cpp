#include "menu/menu.h"

#include <algorithm>

#include <fmt/format.h>

#include "app_shell/quit.h"
#include "app_shell/update_host.h"
#include "framework/app.h"
#include "watch/watch.h"
#include "windows/main_window.h"

namespace menu {

using framework::menu::Item;
using framework::menu::Kind;
using framework::menu::Predefined;

namespace {

// Reload's shortcut, and the one it has in a shell view (whose line editor
// takes Control+R).
constexpr const char* kReloadKeys = "CmdOrCtrl+R";
constexpr const char* kReloadKeysInShell = "CmdOrCtrl+Shift+R";

// A shortcut as the person reads it: "Ctrl+Shift+R".
std::string key_words(std::string_view accelerator) {
  std::string out(accelerator);
  if (out.starts_with("CmdOrCtrl")) out.replace(0, 9, "Ctrl");
  return out;
}

void insert_at(std::vector<Item>& items, std::size_t index, Item item) {
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())),
               std::move(item));
}

void edit_app_submenu(std::vector<Item>& items) {
  insert_at(items, items.empty() ? 0 : 1, Item::item("ombrel-check-updates", "Check for Updates…"));
  const std::size_t at = std::min<std::size_t>(3, items.size());
  insert_at(items, at, Item::item("ombrel-ombrels", "Ombrels…"));
  insert_at(items, at + 1, Item::separator());
  if (!items.empty() && items.back().kind == Kind::Predefined &&
      items.back().text.starts_with("Quit")) {
    items.pop_back();
    items.push_back(
        Item::item("ombrel-quit", fmt::format("Quit {}", kProduct), "CmdOrCtrl+Q")
                        .in_shell("CmdOrCtrl+Shift+Q"));
  }
}

// Copy and Paste show their keys: a page's own, and in a terminal those of
// every Linux terminal (Control+C and Control+V are the program's there). The
// page takes the keys itself, so they are only shown.
Item clipboard_keys(Item item) {
  const bool copy = item.predefined == Predefined::Copy;
  item.accelerator = copy ? "CmdOrCtrl+C" : "CmdOrCtrl+V";
  return std::move(item).in_shell(copy ? "CmdOrCtrl+Shift+C" : "CmdOrCtrl+Shift+V").shown_only();
}

// The first window that says it has the focus; one whose answer fails is
// passed over.
std::optional<std::string> focused_window(framework::App& handle) {
  for (const auto& label : handle.window_labels()) {
    auto window = handle.window(label);
    if (window && window->is_focused().value_or(false)) return label;
  }
  return std::nullopt;
}

void close(const app::Shared& app) {
  const auto& handle = app->handle();
  if (!handle) return;
  auto label = focused_window(*handle);
  if (!label) return;
  if (*label == windows::kMain && app->tabs.load() >= 2 &&
      app->bars_ready.with([](const auto& ready) { return ready.contains(windows::kMain); })) {
    app->emit_to(windows::kMain, "ombrel:close-tab", nullptr);
    return;
  }
  if (auto window = handle->window(*label)) (void)window->close();
}

void reload(const app::Shared& app) {
  const auto& handle = app->handle();
  if (!handle) return;
  auto label = focused_window(*handle);
  if (!label && handle->window(windows::kMain)) label = windows::kMain;
  if (!label) return;
  auto view = handle->webview(*label);
  if (!view) return;
  watch::arm(app, *label, watch::kMenuReload);
  // The shortcut the item has where the focus is.
  auto window = handle->window(*label);
  const bool in_shell = window && window->keys_in_shell().value_or(false);
  app->log(fmt::format("window {}: reload from the menu ({})", *label,
                       key_words(in_shell ? kReloadKeysInShell : kReloadKeys)));
  if (auto done = view->reload(); !done)
    app->log(fmt::format("window {}: could not reload from the menu: {}", *label, done.error()));
}

}  // namespace

framework::menu::Menu build(framework::menu::Menu menu) {
  if (!menu.empty() && menu.front().kind == Kind::Submenu) edit_app_submenu(menu.front().items);

  bool replaced = false;
  for (auto& top : menu) {
    if (top.kind != Kind::Submenu) continue;
    std::vector<Item> kept;
    for (auto& item : top.items) {
      if (item.kind == Kind::Predefined &&
          (item.predefined == Predefined::Copy || item.predefined == Predefined::Paste)) {
        kept.push_back(clipboard_keys(std::move(item)));
        continue;
      }
      if (item.kind == Kind::Predefined && item.text == "Close Window") {
        // No shortcut in a terminal: Ctrl+Shift+W closes its pane there.
        if (!replaced) kept.push_back(Item::item("ombrel-close", "Close", "CmdOrCtrl+W"));
        replaced = true;
        continue;
      }
      kept.push_back(std::move(item));
    }
    top.items = std::move(kept);
  }

  Item reload_item =
      Item::item("ombrel-reload-page", "Reload", kReloadKeys).in_shell(kReloadKeysInShell);
  auto view = std::find_if(menu.begin(), menu.end(), [](const Item& i) {
    return i.kind == Kind::Submenu && i.text == "View";
  });
  if (view != menu.end()) {
    insert_at(view->items, 0, std::move(reload_item));
    insert_at(view->items, 1, Item::separator());
  } else {
    menu.push_back(Item::submenu("View", {std::move(reload_item)}));
  }
  return menu;
}

void chosen(const app::Shared& app, const std::string& id) {
  if (id == "ombrel-quit") {
    app_shell::quit(app);  // no question, also with agents at work
  } else if (id == "ombrel-ombrels") {
    windows::show_ombrels(app);
  } else if (id == "ombrel-check-updates") {
    app_shell::update_pressed(app);
  } else if (id == "ombrel-close") {
    close(app);
  } else if (id == "ombrel-reload-page") {
    reload(app);
  }
}

}  // namespace menu
