// A stand-in for the session's screen saver service.
//
//   fake-screensaver <record file> [refuse]
//
// Owns org.freedesktop.ScreenSaver on the session bus. Inhibit(app, reason)
// answers the next cookie (from 7) and appends "inhibit <cookie> <app>
// <reason>" to the record file; UnInhibit(cookie) appends "uninhibit
// <cookie>". With "refuse", Inhibit answers an error instead. It writes
// "ready" to the record once the name is owned, and ends with its bus.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "fakes/bus/bus.h"

namespace {

const char* const kXml = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" name="application" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
      <arg type="u" name="cookie" direction="out"/>
    </method>
    <method name="UnInhibit">
      <arg type="u" name="cookie" direction="in"/>
    </method>
  </interface>
</node>)";

std::string record_path;
bool refuse = false;
guint32 next_cookie = 7;

void note(const std::string& line) {
  fake_bus::note(record_path, line);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Inhibit") == 0) {
    const gchar *app = nullptr, *reason = nullptr;
    g_variant_get(parameters, "(&s&s)", &app, &reason);
    if (refuse) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "inhibiting is not allowed here");
      return;
    }
    guint32 cookie = next_cookie++;
    note("inhibit " + std::to_string(cookie) + " " + app + " " + reason);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", cookie));
  } else {
    guint32 cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    note("uninhibit " + std::to_string(cookie));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake-screensaver <record file> [refuse]\n");
    return 2;
  }
  record_path = argv[1];
  refuse = argc > 2 && std::string(argv[2]) == "refuse";
  GDBusConnection* bus = fake_bus::session("fake-screensaver");
  if (!bus) return 1;
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  fake_bus::serve(bus, kXml, "/org/freedesktop/ScreenSaver", vtable, "org.freedesktop.ScreenSaver",
                  record_path);
  return 0;
}
