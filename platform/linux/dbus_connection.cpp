#include "platform/linux/dbus_connection.hpp"

namespace quillo {

DBusConnection connectDBus(GBusType type, const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* c = nullptr;
  if (address.empty()) {
    gchar* a = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (a) {
      c = g_dbus_connection_new_for_address_sync(
          a,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(a);
    }
  } else {
    c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (error) g_error_free(error);
  // The process goes on when a bus goes away; the next call simply fails.
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return DBusConnection(c);
}

Variant callDBus(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                 const char* method, GVariant* args, const GVariantType* reply) {
  if (!bus) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  GError* error = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(bus, dest, path, iface, method, args, reply,
                                  G_DBUS_CALL_FLAGS_NONE, kDBusCallTimeoutMs, nullptr, &error);
  if (error) g_error_free(error);
  return Variant(r);
}

}  // namespace quillo
