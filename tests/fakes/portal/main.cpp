// A stand-in for the desktop's settings portal.
//
//   fake-portal <scheme file> <record file>
//
// Owns org.freedesktop.portal.Desktop on the session bus and serves
// org.freedesktop.portal.Settings (version 2): Read and ReadOne of
// "org.freedesktop.appearance" "color-scheme" answer the number in the scheme
// file (0 no preference, 1 dark, 2 light); any other setting is unknown. On
// SIGHUP it reads the file again and, when the number changed, sends
// SettingChanged. It appends "ready" to the record once the name is owned and
// "scheme <n>" after each SIGHUP has been handled, and ends with its bus.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "fakes/bus/bus.h"

namespace {

const char* const kXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

std::string scheme_path, record_path;
guint32 scheme = 0;
GDBusConnection* bus = nullptr;

void note(const std::string& line) {
  fake_bus::note(record_path, line);
}

guint32 read_scheme() {
  std::ifstream in(scheme_path);
  guint32 n = 0;
  in >> n;
  return n;
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ReadAll") == 0) {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_open(&all, G_VARIANT_TYPE("{sa{sv}}"));
    g_variant_builder_add(&all, "s", "org.freedesktop.appearance");
    g_variant_builder_open(&all, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&all, "{sv}", "color-scheme", g_variant_new_uint32(scheme));
    g_variant_builder_close(&all);
    g_variant_builder_close(&all);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
    return;
  }
  const gchar *ns = nullptr, *key = nullptr;
  g_variant_get(parameters, "(&s&s)", &ns, &key);
  if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
    return;
  }
  GVariant* value = g_variant_new_uint32(scheme);
  // Read wraps the value in one more variant than ReadOne, as the portal does.
  if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GError**, gpointer) {
  return g_variant_new_uint32(2);
}

gboolean on_hangup(gpointer) {
  guint32 now = read_scheme();
  if (now != scheme) {
    scheme = now;
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  note("scheme " + std::to_string(scheme));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake-portal <scheme file> <record file>\n");
    return 2;
  }
  scheme_path = argv[1];
  record_path = argv[2];
  scheme = read_scheme();
  bus = fake_bus::session("fake-portal");
  if (!bus) return 1;
  g_unix_signal_add(SIGHUP, on_hangup, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  fake_bus::serve(bus, kXml, "/org/freedesktop/portal/desktop", vtable,
                  "org.freedesktop.portal.Desktop", record_path);
  return 0;
}
