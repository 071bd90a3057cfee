/*
 * Puts a fake on the session bus: session() connects, then serve() blocks in a main loop whose
 * name callbacks write the record and end the loop.
 */
#include "fakes/bus/bus.h"

#include <cstdio>

namespace fake_bus {

void note(const std::string& record, const std::string& line) {
  // Opened and closed for each line, so a reader finds it once the call returns; if the file
  // cannot be opened, the line is dropped.
  if (FILE* f = std::fopen(record.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

GDBusConnection* session(const char* program) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "%s: %s\n", program, error->message);
    g_error_free(error);
  }
  return bus;
}

namespace {
// Lives on the stack of serve() and borrows its record; the callbacks use it while the loop there
// runs.
struct Serving {
  GMainLoop* loop;
  const std::string& record;
};
}  // namespace

void serve(GDBusConnection* bus, const char* xml, const char* object,
           const GDBusInterfaceVTable& vtable, const char* name, const std::string& record) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
  // Registered before the name is requested, so whoever sees the name finds the object.
  g_dbus_connection_register_object(bus, object, info->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  Serving serving{g_main_loop_new(nullptr, FALSE), record};
  guint owner = g_bus_own_name_on_connection(
      bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        note(static_cast<Serving*>(data)->record, "ready");
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        // Also reached when another connection already owns the name: serve() then returns with no
        // "ready" written.
        g_main_loop_quit(static_cast<Serving*>(data)->loop);
      },
      &serving, nullptr);
  g_main_loop_run(serving.loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(serving.loop);
  g_dbus_node_info_unref(info);
}

}  // namespace fake_bus
