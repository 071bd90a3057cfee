// A stand-in for the desktop's tray, on the session bus.
//
//   fake-tray-host watch <record file>
//     Owns org.kde.StatusNotifierWatcher and serves it at /StatusNotifierWatcher
//     with a host registered. It appends "ready" to the record once the name
//     is owned and "item <bus name><object path>" for each item that
//     registers, and ends with its bus.
//   fake-tray-host menu <item>
//     Prints the item's menu (its Menu property, read through
//     com.canonical.dbusmenu GetLayout): one line per entry, "<id>\t<label>"
//     indented by two spaces for each level, with "\t(disabled)" after an
//     entry that cannot be chosen; separators are "-".
//   fake-tray-host click <item> <label>
//     Sends the "clicked" event to the entry with that label, as a tray does
//     when the person chooses it; status 1 when no enabled entry has it.
//
// <item> is as the record names it: the bus name and then the object path.
#include <gio/gio.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "fakes/bus/bus.h"

namespace {

const char* const kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg type="s" name="service" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg type="s" name="service" direction="in"/>
    </method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

std::string record_path;
std::vector<std::string> items;

void note(const std::string& line) {
  fake_bus::note(record_path, line);
}

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names its object path (on the caller's connection) or a bus
    // name (its object then at the usual path).
    std::string item = service[0] == '/' ? std::string(sender) + service
                                         : std::string(service) + "/StatusNotifierItem";
    items.push_back(item);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item.c_str()), nullptr);
    note("item " + item);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* name, GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& item : items) g_variant_builder_add(&list, "s", item.c_str());
  return g_variant_builder_end(&list);
}

int watch(GDBusConnection* bus) {
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  fake_bus::serve(bus, kWatcherXml, "/StatusNotifierWatcher", vtable,
                  "org.kde.StatusNotifierWatcher", record_path);
  return 0;
}

struct Entry {
  gint32 id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
  int depth = 0;
};

void flatten(GVariant* node, int depth, std::vector<Entry>& out) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  if (depth > 0) {
    Entry e;
    e.id = id;
    e.depth = depth;
    gboolean visible = TRUE, enabled = TRUE;
    const gchar *label = nullptr, *type = nullptr;
    g_variant_lookup(props, "visible", "b", &visible);
    g_variant_lookup(props, "enabled", "b", &enabled);
    if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
    if (g_variant_lookup(props, "type", "&s", &type)) e.separator = g_strcmp0(type, "separator") == 0;
    e.enabled = enabled;
    if (visible) out.push_back(e);
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  for (GVariant* child; (child = g_variant_iter_next_value(&iter));) {
    GVariant* inner = g_variant_get_variant(child);
    flatten(inner, depth + 1, out);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

// The bus name and the object path of "<name><path>".
bool split_item(const std::string& item, std::string& name, std::string& path) {
  auto slash = item.find('/');
  if (slash == std::string::npos || slash == 0) return false;
  name = item.substr(0, slash);
  path = item.substr(slash);
  return true;
}

GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path,
               const char* iface, const char* method, GVariant* args, const char* reply) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), iface, method, args,
                                            reply ? G_VARIANT_TYPE(reply) : nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!r) {
    std::fprintf(stderr, "fake-tray-host: %s: %s\n", method, error->message);
    g_error_free(error);
  }
  return r;
}

// The item's menu entries, in order; false when it cannot be read.
bool read_menu(GDBusConnection* bus, const std::string& item, std::string& name,
               std::string& menu_path, std::vector<Entry>& entries) {
  std::string path;
  if (!split_item(item, name, path)) return false;
  GVariant* prop = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  if (!prop) return false;
  GVariant* value = nullptr;
  g_variant_get(prop, "(v)", &value);
  menu_path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(prop);
  // A tray asks before it shows the menu, as the item may fill it then.
  if (GVariant* shown = call(bus, name, menu_path, "com.canonical.dbusmenu", "AboutToShow",
                             g_variant_new("(i)", 0), nullptr))
    g_variant_unref(shown);
  const gchar* wanted[] = {"label", "enabled", "visible", "type", nullptr};
  GVariant* layout = call(bus, name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, wanted), "(u(ia{sv}av))");
  if (!layout) return false;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  flatten(root, 0, entries);
  g_variant_unref(root);
  g_variant_unref(layout);
  return true;
}

int menu(GDBusConnection* bus, const std::string& item) {
  std::string name, menu_path;
  std::vector<Entry> entries;
  if (!read_menu(bus, item, name, menu_path, entries)) return 1;
  for (const auto& e : entries) {
    std::string indent(2 * (e.depth - 1), ' ');
    if (e.separator)
      std::printf("%s-\n", indent.c_str());
    else
      std::printf("%s%d\t%s%s\n", indent.c_str(), e.id, e.label.c_str(),
                  e.enabled ? "" : "\t(disabled)");
  }
  return 0;
}

int click(GDBusConnection* bus, const std::string& item, const std::string& label) {
  std::string name, menu_path;
  std::vector<Entry> entries;
  if (!read_menu(bus, item, name, menu_path, entries)) return 1;
  for (const auto& e : entries) {
    if (e.separator || !e.enabled || e.label != label) continue;
    GVariant* r = call(bus, name, menu_path, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0),
                                     static_cast<guint32>(std::time(nullptr))),
                       nullptr);
    if (!r) return 1;
    g_variant_unref(r);
    return 0;
  }
  std::fprintf(stderr, "fake-tray-host: no enabled entry \"%s\"\n", label.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "watch" && argc == 3) || (mode == "menu" && argc == 3) ||
        (mode == "click" && argc == 4))) {
    std::fprintf(stderr,
                 "usage: fake-tray-host watch <record file> | menu <item> | click <item> <label>\n");
    return 2;
  }
  GDBusConnection* bus = fake_bus::session("fake-tray-host");
  if (!bus) return 1;
  if (mode == "watch") {
    record_path = argv[2];
    return watch(bus);
  }
  if (mode == "menu") return menu(bus, argv[2]);
  return click(bus, argv[2], argv[3]);
}
