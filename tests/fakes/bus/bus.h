#pragma once
// What the fakes on the session bus share: the record file each of them
// writes what it is asked to, and serving one object under a well-known name.
#include <gio/gio.h>

#include <string>

namespace fake_bus {

// Appends `line` and a newline to the file at `record`.
void note(const std::string& record, const std::string& line);

// The session bus; on failure prints "<program>: <why>" and gives nothing.
GDBusConnection* session(const char* program);

// Serves the first interface of `xml` at `object` through `vtable` and owns
// `name`; appends "ready" to `record` once the name is owned, and returns
// once it is lost (the bus has ended).
void serve(GDBusConnection* bus, const char* xml, const char* object,
           const GDBusInterfaceVTable& vtable, const char* name, const std::string& record);

}  // namespace fake_bus
