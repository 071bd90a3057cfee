/*
 * Decides whether the desktop wants a dark appearance and tells listeners when that changes. The
 * desktop portal's setting comes first; without one, GTK's dark preference or a dark theme name
 * decides. The first use reads GTK at once and then asks for the session bus asynchronously, so
 * the portal's answer arrives later through the main loop. Each source ends in tell(), which
 * compares the result with the last one. The shared state has no lock, so calls belong on GTK's
 * main thread.
 */
#include "platform/color_scheme/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace color_scheme {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

struct State {
  std::map<unsigned, std::function<void(bool)>> listeners;
  unsigned next = 1;
  // GTK's preference as the desktop set it, read before the app writes its
  // own appearance into the same setting.
  bool gtk_prefers_dark = false;
  std::optional<bool> portal;  // absent: no portal, or it has no preference
  std::optional<bool> told;
  GDBusConnection* bus = nullptr;
  GCancellable* cancel = nullptr;
};
State* state = nullptr;

// Theme names mark their dark variant by a suffix, as in "Adwaita-dark" or "Adwaita:dark"; case is
// ignored.
bool dark_theme_name() {
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  std::string t = theme ? theme : "";
  g_free(theme);
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.ends_with("-dark") || t.ends_with(":dark");
}

void tell() {
  bool dark = state->portal.value_or(state->gtk_prefers_dark || dark_theme_name());
  if (state->told == dark) return;
  bool first = !state->told;
  state->told = dark;
  // The first result is just recorded: it is the starting value, not a change.
  if (first) return;
  // A listener may forget itself or others while told.
  auto now = state->listeners;
  // Walks the copy, so the function being called outlives its own removal. A listener forgotten
  // during the round is skipped, and one added during it waits for the next change.
  for (auto& [id, changed] : now)
    if (state->listeners.contains(id)) changed(dark);
}

// A "color-scheme" value, however many variants deep the portal wraps it.
void take(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  // g_variant_get_variant returns a reference of its own, so the outer variant can be released at
  // each step.
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<bool> scheme;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    guint32 n = g_variant_get_uint32(v);
    // 1 asks for dark and 2 for light. Another number or type leaves the portal without a
    // preference, and GTK decides.
    if (n == 1) scheme = true;
    if (n == 2) scheme = false;
  }
  g_variant_unref(v);
  state->portal = scheme;
  tell();
}

void read_setting(const char* method);

void on_read(GObject* bus, GAsyncResult* result, gpointer method) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (cancelled) return;
    // Portals before version 2 offer only the older Read.
    if (unknown && g_strcmp0(static_cast<const char*>(method), "ReadOne") == 0) {
      // The method name travels as the call's user data, so an unknown "ReadOne" is tried again as
      // "Read", while an unknown "Read" falls through to GTK's settings.
      read_setting("Read");
      return;
    }
    state->portal.reset();
    tell();
    return;
  }
  GVariant* value = g_variant_get_child_value(reply, 0);
  take(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

// The name is kept as a bare pointer until the reply comes, so it must be a string literal or live
// as long.
void read_setting(const char* method) {
  g_dbus_connection_call(state->bus, kPortal, kPath, kSettings, method,
                         g_variant_new("(ss)", kNamespace, kKey), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, state->cancel, on_read,
                         const_cast<char*>(method));
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  const gchar *ns = nullptr, *key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  // The subscription already filters by namespace, but other keys of it still arrive here. The
  // strings are borrowed from the parameters; the value is a reference that must be released.
  if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) take(value);
  g_variant_unref(value);
}

// Also runs when the portal comes back after a restart, so the setting is read anew.
void on_portal_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  read_setting("ReadOne");
}

void on_portal_vanished(GDBusConnection*, const gchar*, gpointer) {
  state->portal.reset();
  tell();
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  state->bus = g_bus_get_finish(result, &error);
  if (!state->bus) {
    g_error_free(error);  // no session bus: GTK's settings alone
    return;
  }
  // Subscribed before the watch starts the first read, so a change between the two is not missed.
  g_dbus_connection_signal_subscribe(
      state->bus, kPortal, kSettings, "SettingChanged", kPath, kNamespace,
      G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  g_bus_watch_name_on_connection(state->bus, kPortal, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                 on_portal_appeared, on_portal_vanished, nullptr, nullptr);
}

// Only a session bus that is there: asking GLib for one otherwise may start
// a bus of its own for the display.
bool session_bus_present() {
  // A set address counts without a check that it answers; otherwise the bus socket must exist in
  // the runtime directory.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

void start() {
  if (state) return;
  state = new State();  // lives for the process, as its bus watches do
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, nullptr);
  state->gtk_prefers_dark = prefer;
  g_signal_connect(settings, "notify::gtk-theme-name",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { tell(); }), nullptr);
  // Gives told a value before the portal is asked, so prefers_dark() has an answer at once and a
  // differing portal reply counts as a change.
  tell();
  if (!session_bus_present()) return;
  state->cancel = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, state->cancel, on_bus, nullptr);
}

}  // namespace

// The first answer can come from GTK alone; a caller that must follow the portal's later reply has
// to listen as well.
bool prefers_dark() {
  start();
  return state->told.value_or(false);
}

// The function is not called with the current value, so the caller reads prefers_dark() for that.
unsigned listen(std::function<void(bool dark)> changed) {
  start();
  unsigned id = state->next++;
  state->listeners.emplace(id, std::move(changed));
  return id;
}

// An unknown id does nothing, and forgetting before first use does not start the watching.
void forget(unsigned listener) {
  if (state) state->listeners.erase(listener);
}

}  // namespace color_scheme
