/*
 * Asks the session bus's screen saver service for an inhibit and later gives it back, with held_
 * as the switch between the two. acquire opens a private connection, calls Inhibit, and stores
 * connection and cookie only once both steps worked, so a failed try leaves the object unheld and
 * can be repeated. release, also run by the destructor, returns the cookie before it drops the
 * connection. The bus calls block the calling thread.
 */
#include "platform/power/screensaver.h"

#include <gio/gio.h>

#include "base/session_bus.h"

namespace power {

namespace {

constexpr const char* kName = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
constexpr int kCallTimeoutMs = 2000;

// Takes ownership of `error` and frees it, so the message is copied out first and the caller must
// not use the pointer afterwards.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

struct ScreenSaverHold::Bus {
  GDBusConnection* connection = nullptr;
  ~Bus() {
    if (!connection) return;
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};

ScreenSaverHold::ScreenSaverHold(std::string app_name, std::string reason)
    : app_name_(std::move(app_name)), reason_(std::move(reason)) {}

ScreenSaverHold::~ScreenSaverHold() { release(); }

base::Status ScreenSaverHold::acquire() {
  if (held_) return {};
  auto address = base::session_bus_address();
  if (!address) {
    held_ = true;  // no bus: state only
    return {};
  }
  GError* error = nullptr;
  // A connection of our own: the inhibit lives exactly as long as it does.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) return base::fail("session bus: {}", take_error(error));
  // The expected type "(u)" turns a reply of another shape into an error, so the unpacking below
  // meets one unsigned integer.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, kName, kPath, kName, "Inhibit",
      g_variant_new("(ss)", app_name_.c_str(), reason_.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    g_object_unref(connection);
    return base::fail("{}.Inhibit: {}", kName, take_error(error));
  }
  std::uint32_t cookie = 0;
  g_variant_get(reply, "(u)", &cookie);
  g_variant_unref(reply);
  bus_ = std::make_unique<Bus>();
  bus_->connection = connection;
  cookie_ = cookie;
  held_ = true;
  return {};
}

void ScreenSaverHold::release() {
  if (!held_) return;
  held_ = false;
  // This tests that a cookie is present, not its value, so a cookie of 0 is given back too. A
  // state-only hold has neither part and makes no call.
  if (bus_ && cookie_) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_->connection, kName, kPath, kName, "UnInhibit", g_variant_new("(u)", *cookie_),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  // Closing the connection drops the inhibit even when UnInhibit failed.
  bus_.reset();
  cookie_.reset();
}

}  // namespace power
