/*
 * Sets off a quit in one of three ways and times how long the windows take to go. For the key and
 * menu ways it first records the menu's quit entries and makes the windows transparent; that work
 * goes to the main thread, while the caller's thread does the measuring. Then waits_quit polls the
 * visible windows and rewrites the report on each pass. That loop has no end of its own: it lasts
 * as long as the process, and the last report written is what remains.
 */
#include "selftest/quit.h"

#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app_shell/quit.h"
#include "base/file.h"
#include "framework/menu.h"
#include "framework/native.h"
#include "platform/appkit/application.h"
#include "selftest/env.h"
#include "selftest/report.h"

namespace selftest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto kPass = 20ms;
constexpr const char* kProduct = "Ombrel";

std::string quit_how() {
  return env("OMBREL_SELF_TEST_QUIT").value_or("");
}

std::uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The windows whose visibility query answers true; each is asked in turn.
std::uint64_t visible_windows(framework::App& app) {
  std::uint64_t count = 0;
  for (const auto& label : app.window_labels()) {
    auto window = app.window(label);
    if (window && window->is_visible().value_or(false)) ++count;
  }
  return count;
}

GtkWidget* find_menu_bar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  // The list is a fresh copy, but its widgets still belong to the container, so g_list_free is
  // enough.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_menu_bar(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The main window's GTK window, or any window's when there is no main one.
GtkWindow* a_window(framework::App& app) {
  if (auto* main = framework::native::window(app, "main")) return main;
  for (const auto& label : app.window_labels())
    if (auto* window = framework::native::window(app, label)) return window;
  return nullptr;
}

GtkWidget* nth_child(GtkWidget* shell, std::size_t n) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  auto* hit = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(n)));
  g_list_free(children);
  return hit;
}

// One sign is enough: the predefined item, a title starting with exactly "Quit", or q as the
// accelerator's key. "Quit Ombrel" passes without a key, and "Leave" passes with Q.
bool is_quit(const std::string& title, const std::string& key, bool system) {
  if (system) return true;
  if (title.size() >= 4 && title.starts_with("Quit")) return true;
  return key.size() == 1 && (key[0] == 'q' || key[0] == 'Q');
}

}  // namespace

namespace mac {

std::vector<QuitEntry> quits(framework::App& app) {
  std::vector<QuitEntry> out;
  const auto& bar = app.app_menu();
  for (std::size_t m = 0; m < bar.size(); ++m) {
    // Skipped entries still count in m and i, which choose_quit uses as child positions in the GTK
    // menu bar and submenu. Numbering only the matches would point it at the wrong item.
    if (bar[m].kind != framework::menu::Kind::Submenu) continue;
    const auto& items = bar[m].items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& item = items[i];
      std::string key;
      if (!item.accelerator.empty())
        if (auto parsed = framework::menu::parse_accelerator(item.accelerator)) key = parsed->key;
      const bool system = item.predefined == framework::menu::Predefined::Quit;
      if (!is_quit(item.text, key, system)) continue;
      out.push_back(
          {m, i, {{"key", key}, {"menu", bar[m].text}, {"system", system}, {"title", item.text}}});
    }
  }
  return out;
}

json quit_items(framework::App& app) {
  json list = json::array();
  for (const auto& entry : quits(app)) list.push_back(entry.item);
  return {{"quits", list}, {"wants", fmt::format("Quit {}", kProduct)}};
}

// Takes the first quit entry and walks from window to bar to submenu to item. A missing link
// passes null on, so nothing is activated unless the whole path is there.
void choose_quit(framework::App& app) {
  auto entries = quits(app);
  if (entries.empty()) return;
  GtkWindow* window = a_window(app);
  GtkWidget* bar = window ? find_menu_bar(GTK_WIDGET(window)) : nullptr;
  GtkWidget* top = bar ? nth_child(bar, entries[0].menu) : nullptr;
  GtkWidget* submenu = top ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)) : nullptr;
  GtkWidget* item = submenu ? nth_child(submenu, entries[0].index) : nullptr;
  if (item && GTK_IS_MENU_ITEM(item)) gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

void press_cmd_q(framework::App& app) {
  GtkWindow* window = a_window(app);
  if (!window) return;
  // Only a realized widget has a GDK window, which the event below must name.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface) return;
  GdkDisplay* display = gdk_window_get_display(surface);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference to this window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(surface));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = GDK_CONTROL_MASK;
  event->key.keyval = GDK_KEY_q;
  // Looks up the keycode and layout group for q, which GTK also uses to match shortcuts. If none
  // is found, the event goes out with the keyval alone, and g_free accepts the null pointer.
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_q, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  // The application sees every event first, as the system's own key press.
  appkit::Application::shared().send_event(event);
  gdk_event_free(event);
}

// Windows are neither hidden nor closed here, so there is still something to watch going away. The
// empty input region lets pointer input fall through; a window not yet realized gets only the
// opacity.
void show_unseen(framework::App& app) {
  for (const auto& label : app.window_labels()) {
    GtkWindow* window = framework::native::window(app, label);
    if (!window) continue;
    gtk_widget_set_opacity(GTK_WIDGET(window), 0.0);
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window))) {
      cairo_region_t* none = cairo_region_create();
      gdk_window_input_shape_combine_region(surface, none, 0, 0);
      cairo_region_destroy(none);
      gdk_window_lower(surface);
    }
  }
}

}  // namespace mac

void waits_quit(const app::Shared& app, json& report, const std::optional<std::string>& out) {
  auto& handle = *app->handle();
  if (env("OMBREL_SELF_TEST_WINDOW") == "shown") {
    for (const auto& label : handle.window_labels())
      if (auto window = handle.window(label)) (void)window->show();
    std::this_thread::sleep_for(1s);
  }
  if (const auto how = quit_how(); how == "key" || how == "menu") {
    auto items = mac::on_main(app, [&handle] { return mac::quit_items(handle); });
    // Giving up here means no quit is triggered and no timing is written.
    if (!items) return;
    report["menu"] = *items;
    if (!mac::on_main(app, [&handle] {
          mac::show_unseen(handle);
          return true;
        }))
      return;
    std::this_thread::sleep_for(1s);
  }
  const std::uint64_t shown = visible_windows(handle);
  // Taken before the quit is posted, so awayMs includes any wait for the main thread. Spans use
  // the steady clock; pressedAt comes from the system clock, as milliseconds since the epoch.
  const auto quit_at = Clock::now();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::uint64_t pressed_at =
      since_epoch.count() < 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  handle.run_on_main([app] {
    const auto how = quit_how();
    if (how == "key")
      mac::press_cmd_q(*app->handle());
    else if (how == "menu")
      mac::choose_quit(*app->handle());
    else
      app_shell::quit(app);
  });

  std::uint64_t longest = 0;
  std::optional<std::uint64_t> away;
  for (;;) {
    const auto pass = Clock::now();
    const auto count = visible_windows(handle);
    const auto now = Clock::now();
    // This is the slowest single round of visibility queries, without the sleep between rounds.
    longest = std::max(longest, ms_between(pass, now));
    // Set once, by the first pass that sees no window. If that is 140 ms after the quit, awayMs
    // stays 140 while lastMs keeps growing.
    if (count == 0 && !away) away = ms_between(quit_at, now);
    report["quit"] = {{"awayMs", away ? json(*away) : json(nullptr)},
                      {"how", quit_how()},
                      {"lastMs", ms_between(quit_at, now)},
                      {"longestMs", longest},
                      {"pressedAt", pressed_at},
                      {"shown", shown}};
    if (out)
      (void)base::write_whole(*out, report.dump(-1, ' ', false, json::error_handler_t::replace));
    std::this_thread::sleep_for(kPass);
  }
}

}  // namespace selftest
