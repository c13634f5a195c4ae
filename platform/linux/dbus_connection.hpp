#pragma once
// A D-Bus connection of this process's own, to the session or system bus or to a given address
// (private buses in tests). Calls on it are bounded: a peer that does not answer costs at most
// kDBusCallTimeoutMs.
#include <gio/gio.h>

#include <memory>
#include <string>

namespace quillo {

inline constexpr int kDBusCallTimeoutMs = 500;

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
using DBusConnection = std::unique_ptr<GDBusConnection, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, GVariantUnref>;

// address empty: the bus of that type ($DBUS_SESSION_BUS_ADDRESS, $DBUS_SYSTEM_BUS_ADDRESS or
// the system's default). Null when it cannot be reached.
DBusConnection connectDBus(GBusType type, const std::string& address);

// A method call with a bounded wait; null on any failure.
Variant callDBus(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                 const char* method, GVariant* args, const GVariantType* reply);

}  // namespace quillo
